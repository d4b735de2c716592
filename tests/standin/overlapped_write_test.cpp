// Overlapped writes on a simulated card: scripted timing, errors, short
// writes, and what the card captured.
#include <thread>

#include "standin_test.h"

namespace {

using standin::WriteStep;
using standin::WriteTiming;

// acceptLimit caps how many bytes the card takes, and its default is the largest DWORD, so it does
// not cut a write short. overReport is then added to the count the writer is told, without
// changing what is captured.
WriteStep Script(WriteTiming timing, DWORD error = ERROR_SUCCESS, DWORD acceptLimit = 0xFFFFFFFFu,
                 DWORD overReport = 0) {
    WriteStep step;
    step.timing = timing;
    step.error = error;
    step.acceptLimit = acceptLimit;
    step.overReport = overReport;
    return step;
}

// count is what the writer is told and captured is what the card keeps, so the two differ when a
// step over-reports. error and count are the final outcome, after the wait if the write pends.
struct WriteCase {
    const char* name;
    std::vector<WriteStep> scripted;  // empty: the card's default
    Bytes data;
    bool pends;
    DWORD error;
    DWORD count;
    Bytes captured;
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteCompletionTest : public StandinTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteCompletionTest, CompletesAsScripted) {
    const WriteCase& c = GetParam();
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    for (const WriteStep& step : c.scripted) {
        standin::QueueWrite(card, step);
    }
    // The test issues a single write, so just the first scripted step can apply to it.
    const bool held = !c.scripted.empty() && c.scripted.front().timing == WriteTiming::Held;
    Slot slot;
    SetEvent(slot.overlapped.hEvent);  // starting the write must reset it
    // error_at_once expects 0, so a write that fails at once must still set the count; this value
    // would show that it had not.
    DWORD count = 12345;
    const BOOL ok =
        WriteFile(file, c.data.data(), static_cast<DWORD>(c.data.size()), &count, &slot.overlapped);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!c.pends) {
        // BOOL is an int in which any nonzero value means success, so it is turned into a bool
        // before being compared with one.
        EXPECT_EQ(ok != FALSE, c.error == ERROR_SUCCESS);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(count, c.count);
        // The event was set beforehand, so a write that fails at once must leave it reset, while
        // one that succeeds at once must have signalled it again.
        EXPECT_EQ(standin::EventIsSignalled(slot.overlapped.hEvent), c.error == ERROR_SUCCESS);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, ERROR_IO_PENDING);
        // A held write cannot complete by itself, so the clear event and the empty capture can be
        // checked without a race. A write that is just Pending may already be done by now.
        if (held) {
            EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));
            EXPECT_TRUE(standin::WrittenBytes(card).empty());
            // This must come before Await, because nothing else in this test ends a held write.
            EXPECT_TRUE(standin::ReleaseHeldWrite(card));
        }
        const Result result = Await(file, slot);
        EXPECT_EQ(result.ok, c.error == ERROR_SUCCESS);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.count, c.count);
    }
    EXPECT_EQ(standin::WritesIssued(card), 1u);
    EXPECT_EQ(standin::WrittenBytes(card), c.captured);
    // A successful write adds one entry holding the bytes taken, so short_at_once gives one entry
    // of two bytes and zero_bytes gives one empty entry. A failed write adds none, though
    // WritesIssued still counts it.
    const auto accepted = standin::AcceptedWrites(card);
    if (c.error == ERROR_SUCCESS) {
        EXPECT_EQ(accepted, std::vector<Bytes>{c.captured});
    } else {
        EXPECT_TRUE(accepted.empty());
    }
    // Nothing may be left held at the end, whether the write was released above or was never held.
    EXPECT_FALSE(standin::ReleaseHeldWrite(card));
    CloseHandle(file);
}

// Its four bytes all differ, so the cases with limits of 1, 2 and 3 show that a short write takes
// the start of the buffer.
const Bytes FRAME = {0x01, 0x03, 0x0C, 0x00};

// The over-reporting cases add to what was taken: 4 bytes and 6 more report 10, and a limit of 1
// with 0xFFFFFFF0 more reports 0xFFFFFFF1, which still fits a DWORD. Cases with an empty script
// check the card's default, which takes everything at once.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteCompletionTest,
    ::testing::Values(
        WriteCase{"default_takes_all_at_once", {}, FRAME, false, ERROR_SUCCESS, 4, FRAME},
        WriteCase{"short_at_once",
                  {Script(WriteTiming::AtOnce, ERROR_SUCCESS, 2)},
                  FRAME,
                  false,
                  ERROR_SUCCESS,
                  2,
                  {0x01, 0x03}},
        WriteCase{"error_at_once",
                  {Script(WriteTiming::AtOnce, ERROR_GEN_FAILURE)},
                  FRAME,
                  false,
                  ERROR_GEN_FAILURE,
                  0,
                  {}},
        WriteCase{"pending", {Script(WriteTiming::Pending)}, FRAME, true, ERROR_SUCCESS, 4, FRAME},
        WriteCase{"pending_then_short",
                  {Script(WriteTiming::Pending, ERROR_SUCCESS, 3)},
                  FRAME,
                  true,
                  ERROR_SUCCESS,
                  3,
                  {0x01, 0x03, 0x0C}},
        WriteCase{"pending_then_error",
                  {Script(WriteTiming::Pending, ERROR_DEVICE_NOT_CONNECTED)},
                  FRAME,
                  true,
                  ERROR_DEVICE_NOT_CONNECTED,
                  0,
                  {}},
        WriteCase{"held_until_released",
                  {Script(WriteTiming::Held)},
                  FRAME,
                  true,
                  ERROR_SUCCESS,
                  4,
                  FRAME},
        WriteCase{"over_reported_at_once",
                  {Script(WriteTiming::AtOnce, ERROR_SUCCESS, 0xFFFFFFFFu, 6)},
                  FRAME,
                  false,
                  ERROR_SUCCESS,
                  10,
                  FRAME},
        WriteCase{"short_and_over_reported_after_pending",
                  {Script(WriteTiming::Pending, ERROR_SUCCESS, 1, 0xFFFFFFF0u)},
                  FRAME,
                  true,
                  ERROR_SUCCESS,
                  0xFFFFFFF1u,
                  {0x01}},
        WriteCase{"zero_bytes", {}, {}, false, ERROR_SUCCESS, 0, {}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

class WriteTest : public StandinTest {};

TEST_F(WriteTest, CaptureKeepsEveryWriteInOrder) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // Three different lengths make the boundaries visible: WrittenBytes joins them into six bytes,
    // while AcceptedWrites must give them back as separate writes.
    const std::vector<Bytes> frames = {{1, 2}, {3}, {4, 5, 6}};
    for (const Bytes& frame : frames) {
        Slot slot;
        EXPECT_TRUE(WriteFile(file, frame.data(), static_cast<DWORD>(frame.size()), nullptr,
                              &slot.overlapped));
    }
    EXPECT_EQ(standin::WrittenBytes(card), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(standin::AcceptedWrites(card), frames);
    // The wait is for at least this many bytes. Six are already there, so it succeeds; a seventh
    // never comes, and the timeout of 0 makes that answer immediate.
    EXPECT_TRUE(standin::WaitForWrittenBytes(card, 6, PROMPTLY));
    EXPECT_FALSE(standin::WaitForWrittenBytes(card, 7, std::chrono::milliseconds(0)));
    CloseHandle(file);
}

// The bytes are taken when the write completes, so the buffer must stay
// valid (and unchanged) until then, as on Windows.
TEST_F(WriteTest, HeldWriteTakesTheBufferAtCompletion) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    standin::QueueWrite(card, Script(WriteTiming::Held));
    Bytes frame = {1, 2, 3};
    Slot slot;
    EXPECT_FALSE(WriteFile(file, frame.data(), 3, nullptr, &slot.overlapped));
    // Changed after WriteFile has returned and before the release. The 9 in the capture shows that
    // the card had not copied the buffer when the write was issued.
    frame[0] = 9;
    EXPECT_TRUE(standin::ReleaseHeldWrite(card));
    EXPECT_EQ(Await(file, slot).count, 3u);
    EXPECT_EQ(standin::WrittenBytes(card), (Bytes{9, 2, 3}));
    CloseHandle(file);
}

// A card that takes nothing holds every write without a script of its
// own until the writer cancels it; only the issuing thread can. Once it
// takes again, later writes go through.
TEST_F(WriteTest, CardThatTakesNothingHoldsWritesUntilTheWriterCancels) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // Checked before the card is told to hold, so that the later success must come from the write
    // issued in between.
    EXPECT_FALSE(standin::WaitForHeldWrite(card, std::chrono::milliseconds(0)));
    standin::HoldWrites(card, true);
    const Bytes frame = {1, 2, 3};
    Slot slot;
    EXPECT_FALSE(WriteFile(file, frame.data(), 3, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(standin::WaitForHeldWrite(card, PROMPTLY));

    // CancelIo covers I/O issued by the calling thread, so from this thread it succeeds but has
    // nothing to cancel. Joining before the event is checked makes sure the call has finished by
    // then.
    std::thread other([file] { EXPECT_TRUE(CancelIo(file)); });
    other.join();
    EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent))
        << "another thread's CancelIo ended the write";
    EXPECT_TRUE(CancelIo(file));
    // A cancelled write still has to be collected: it completes with ERROR_OPERATION_ABORTED and a
    // count of 0, and slot and frame must stay valid until it has.
    const Result cancelled = Await(file, slot);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(cancelled.count, 0u);
    // Once cancelled, the write no longer counts as held.
    EXPECT_FALSE(standin::WaitForHeldWrite(card, std::chrono::milliseconds(0)));

    standin::HoldWrites(card, false);
    Slot next;
    EXPECT_TRUE(WriteFile(file, frame.data(), 3, nullptr, &next.overlapped));
    // Both writes carried the same three bytes, so a capture of exactly one frame rules out six
    // bytes with the cancelled write among them.
    EXPECT_EQ(standin::WrittenBytes(card), frame) << "the cancelled write took nothing";
    CloseHandle(file);
}

TEST_F(WriteTest, WaitForWrittenBytesSeesAWriteFromAnotherThread) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // With this timing WriteFile returns before the write is reported complete, so the capture is
    // left to happen while this thread waits for it.
    standin::QueueWrite(card, Script(WriteTiming::Pending));
    Slot slot;
    const Bytes frame = {7, 7};
    EXPECT_FALSE(WriteFile(file, frame.data(), 2, nullptr, &slot.overlapped));
    EXPECT_TRUE(standin::WaitForWrittenBytes(card, 2, PROMPTLY));
    // Seeing the bytes on the card does not collect the write. Await does, which keeps slot and
    // frame alive until the operation is over.
    EXPECT_TRUE(Await(file, slot).ok);
    CloseHandle(file);
}

}  // namespace
