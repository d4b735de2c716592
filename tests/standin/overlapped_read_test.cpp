// Overlapped reads on a simulated card: completion at once and after
// pending, the slot's event, the counts and the bytes.
#include <optional>

#include "standin_test.h"

namespace {

using standin::ReadStep;
using standin::ReadTiming;

// Builds a step that succeeds, since error keeps the default ReadStep gives it. overReport is
// added to the count the read reports and not to the bytes it delivers: two bytes with an
// overReport of 5 are expected to report 7.
ReadStep Chunk(Bytes bytes, ReadTiming timing = ReadTiming::AtOnce, DWORD overReport = 0) {
    ReadStep step;
    step.bytes = std::move(bytes);
    step.timing = timing;
    step.overReport = overReport;
    return step;
}

// Builds a step that ends a read with error. bytes is left as ReadStep sets it, and the cases
// expect a count of 0 from such a read.
ReadStep Failure(DWORD error, ReadTiming timing = ReadTiming::AtOnce) {
    ReadStep step;
    step.error = error;
    step.timing = timing;
    return step;
}

// What one read must give. room is the size passed to ReadFile, while error and count are the
// final outcome, so for a read that pends they are checked after the wait and not against
// ReadFile's own return. count may exceed data.size() when a step over-reports.
struct ExpectedRead {
    DWORD room;
    bool pends;
    DWORD error;
    DWORD count;
    Bytes data;
    // Queued once the read is seen pending, to complete it.
    std::optional<ReadStep> completeWith = std::nullopt;
};

// All of queued is handed to the card before the first read. The reads then run one after another
// on the same handle, so what one read leaves behind is what the next one finds.
struct ReadCase {
    const char* name;
    std::vector<ReadStep> queued;
    std::vector<ExpectedRead> reads;
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCompletionTest : public StandinTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCompletionTest, CompletesAsScripted) {
    const ReadCase& c = GetParam();
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (const ReadStep& step : c.queued) {
        standin::QueueRead(card, step);
    }
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        const ExpectedRead& r = c.reads[i];
        Slot slot;
        SetEvent(slot.overlapped.hEvent);  // starting the read must reset it
        // The filler differs from the bytes the cases expect. after_pending ends in a 0, which a
        // zero-filled buffer would show even if the read had never written it.
        Bytes buffer(r.room, 0xEE);
        // No case expects this number, so a read that succeeds at once without setting the count
        // is caught.
        DWORD count = 12345;
        const BOOL ok = ReadFile(file, buffer.data(), r.room, &count, &slot.overlapped);
        // Taken before any other call can change the last error. After a success the last error
        // means nothing here, so ERROR_SUCCESS stands in for it and is not read from the thread.
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (!r.pends && r.error == ERROR_SUCCESS) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(count, r.count);
            EXPECT_TRUE(standin::EventIsSignalled(slot.overlapped.hEvent));
            // Asking again through the OVERLAPPED, without waiting, must give the same count as
            // ReadFile's own output parameter.
            DWORD reported = 0;
            EXPECT_TRUE(GetOverlappedResult(file, &slot.overlapped, &reported, FALSE));
            EXPECT_EQ(reported, r.count);
        } else if (!r.pends) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, r.error);
            // The event was set by hand before the read, so finding it clear shows that even a
            // read that fails at once has reset it.
            EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, ERROR_IO_PENDING);
            // A clear event can be checked just for a read that nothing has been queued for. One
            // with an AfterPending step may complete at any moment, and the same checks would then
            // race with it.
            if (r.completeWith) {
                EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));
                DWORD reported = 0;
                EXPECT_FALSE(GetOverlappedResult(file, &slot.overlapped, &reported, FALSE));
                EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
                // The read is already in flight, so this step completes it whatever its timing:
                // fed_while_pending_ignores_timing passes AfterPending here and still expects its
                // one byte.
                standin::QueueRead(card, *r.completeWith);
            }
            // From here both kinds of pending read are alike: the wait collects the final result,
            // which may be a failure although the read started normally.
            const Result result = Await(file, slot);
            EXPECT_EQ(result.ok, r.error == ERROR_SUCCESS);
            EXPECT_EQ(result.error, r.error);
            EXPECT_EQ(result.count, r.count);
        }
        // Compares as many bytes as the case expects, not as many as were reported. For
        // over_reported_count that is 2 bytes against a count of 7; for a failed read both sides
        // are empty.
        EXPECT_EQ(
            Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.data.size())),
            r.data);
    }
    // Reads that failed count too: error_then_bytes issues two, the first of which ends in
    // ERROR_BROKEN_PIPE.
    EXPECT_EQ(standin::ReadsIssued(card), c.reads.size());
    CloseHandle(file);
}

// A step larger than the room is split, so 10 bytes read with room for 4 and then 16 give 4 and 6.
// Steps are not merged the other way: one_step_per_read has room for all three bytes but gets 1
// and then 2. An empty step is a success with a count of 0, not a pending read. The case names
// become test names, so they must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadCompletionTest,
    ::testing::Values(
        ReadCase{"at_once", {Chunk({1, 2, 3})}, {{16, false, ERROR_SUCCESS, 3, {1, 2, 3}}}},
        ReadCase{"chunk_bigger_than_room_is_split",
                 {Chunk({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
                 {{4, false, ERROR_SUCCESS, 4, {1, 2, 3, 4}},
                  {16, false, ERROR_SUCCESS, 6, {5, 6, 7, 8, 9, 10}}}},
        ReadCase{"one_step_per_read",
                 {Chunk({1}), Chunk({2, 3})},
                 {{16, false, ERROR_SUCCESS, 1, {1}}, {16, false, ERROR_SUCCESS, 2, {2, 3}}}},
        ReadCase{"after_pending",
                 {Chunk({4, 14, 4, 1, 3, 12, 0}, ReadTiming::AfterPending)},
                 {{64, true, ERROR_SUCCESS, 7, {4, 14, 4, 1, 3, 12, 0}}}},
        ReadCase{"silent_card_pends_until_fed",
                 {},
                 {{16, true, ERROR_SUCCESS, 2, {9, 9}, Chunk({9, 9})}}},
        ReadCase{"fed_while_pending_ignores_timing",
                 {},
                 {{16, true, ERROR_SUCCESS, 1, {5}, Chunk({5}, ReadTiming::AfterPending)}}},
        ReadCase{
            "error_at_once", {Failure(ERROR_GEN_FAILURE)}, {{16, false, ERROR_GEN_FAILURE, 0, {}}}},
        ReadCase{"error_after_pending",
                 {Failure(ERROR_GEN_FAILURE, ReadTiming::AfterPending)},
                 {{16, true, ERROR_GEN_FAILURE, 0, {}}}},
        ReadCase{"error_then_bytes",
                 {Failure(ERROR_BROKEN_PIPE), Chunk({7})},
                 {{16, false, ERROR_BROKEN_PIPE, 0, {}}, {16, false, ERROR_SUCCESS, 1, {7}}}},
        ReadCase{"over_reported_count",
                 {Chunk({1, 2}, ReadTiming::AtOnce, 5)},
                 {{16, false, ERROR_SUCCESS, 7, {1, 2}}}},
        ReadCase{"empty_chunk", {Chunk({})}, {{16, false, ERROR_SUCCESS, 0, {}}}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class ReadTest : public StandinTest {};

TEST_F(ReadTest, WithoutAnEventTheFileIsSignalled) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // Zeroing leaves hEvent null, which makes the file handle itself the object that is signalled
    // on completion.
    OVERLAPPED overlapped{};
    std::uint8_t buffer[8];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A timeout of 0 polls: starting the read must have left the file unsignalled, or the later
    // wait would prove nothing.
    EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_TIMEOUT);
    standin::QueueReadBytes(card, {1, 2});
    EXPECT_EQ(WaitForSingleObject(file, PROMPTLY_MS), WAIT_OBJECT_0);
    DWORD count = 0;
    // With a null hEvent, waiting here means waiting on the file. The wait above has already seen
    // it signalled, so this call should not block.
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &count, TRUE));
    EXPECT_EQ(count, 2u);
    CloseHandle(file);
}

TEST_F(ReadTest, PendingReadsCanBeWaitedForAndCompletedByTheTest) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // With no read in flight both helpers report false at once. The refused chunk must not be
    // queued either, or the ReadFile below would complete with it and not pend.
    EXPECT_FALSE(standin::WaitForPendingRead(card, std::chrono::milliseconds(0)));
    EXPECT_FALSE(standin::CompletePendingRead(card, Chunk({1})));

    Slot slot;
    std::uint8_t buffer[4];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_TRUE(standin::WaitForPendingRead(card, PROMPTLY));
    EXPECT_EQ(standin::PendingReadCount(card), 1u);
    // Six bytes are offered to a read with room for four: the read gets 1 to 4, while 5 and 6 stay
    // with the card.
    EXPECT_TRUE(standin::CompletePendingRead(card, Chunk({1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(standin::PendingReadCount(card), 0u);
    EXPECT_EQ(Await(file, slot).count, 4u);

    // What did not fit is still there for the next read.
    DWORD count = 0;
    // The slot can be used again because Await has collected the earlier read. An OVERLAPPED must
    // not be shared by two reads in flight.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, &slot.overlapped));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[1], 6);
    CloseHandle(file);
}

TEST_F(ReadTest, CardKeepsTheSizeOfEveryRead) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // One byte is queued before each read so that it completes at once. That matters because slot
    // and buffer are destroyed at the end of each turn and must not be in use by a pending read.
    for (DWORD room : {9216u, 9209u, 1u}) {
        standin::QueueReadBytes(card, {0});
        Slot slot;
        Bytes buffer(room);
        EXPECT_TRUE(ReadFile(file, buffer.data(), room, nullptr, &slot.overlapped));
    }
    EXPECT_EQ(standin::ReadsIssued(card), 3u);
    // These are the sizes asked for, in order, and not the sizes transferred, which are one byte
    // each time.
    EXPECT_EQ(standin::ReadSizesAsked(card), (std::vector<DWORD>{9216u, 9209u, 1u}));
    CloseHandle(file);
}

TEST_F(ReadTest, DiscardedStepsAreNotRead) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    standin::QueueReadBytes(card, {1});
    standin::DiscardQueuedReads(card);
    Slot slot;
    std::uint8_t buffer[4];
    // Pending is the proof that the step is gone: a byte still queued would have completed the
    // read at once.
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    CloseHandle(file);
}

}  // namespace
