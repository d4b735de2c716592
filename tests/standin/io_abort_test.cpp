// How pending I/O ends without data: CancelIo, closing the handle,
// ejecting the card, Reset.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "standin_test.h"

namespace {

// One way to end pending I/O. Each action gets both the card and the handle and ignores what it
// does not need, so cancel, close, eject and Reset fit one function pointer; the lambdas capture
// nothing, which lets them convert to it.
struct AbortCase {
    const char* name;
    void (*abort)(standin::CardId card, HANDLE file);
    DWORD expectedError;
    bool closesFile;  // the test must not close it again
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortTest : public StandinTest, public ::testing::WithParamInterface<AbortCase> {};

// A read waiting for data and a held write, both ended the same way; no
// byte lands in the read's buffer afterwards.
TEST_P(AbortTest, EndsPendingReadAndWrite) {
    const AbortCase& c = GetParam();
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    Slot readSlot;
    Slot writeSlot;
    std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const std::uint8_t frame[2] = {1, 2};
    // Queued before WriteFile so that the write finds it and stays pending. Without it the write
    // could finish on its own and there would be nothing left to abort.
    standin::QueueWrite(card, {standin::WriteTiming::Held, ERROR_SUCCESS, 0xFFFFFFFFu});
    ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &readSlot.overlapped));
    ASSERT_FALSE(WriteFile(file, frame, sizeof frame, nullptr, &writeSlot.overlapped));

    c.abort(card, file);

    // In the close_the_handle case the handle is already closed here, yet both results must still
    // be obtainable through their slots.
    for (Slot* slot : {&readSlot, &writeSlot}) {
        const Result result = Await(file, *slot);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.expectedError);
        EXPECT_EQ(result.count, 0u);
    }
    // Bytes that arrive after the abort must not reach the dead read. The buffer was filled with
    // 0xEE and the first byte queued is 1, so a late delivery would show in buffer[0].
    standin::QueueReadBytes(card, {1, 2, 3});
    EXPECT_EQ(buffer[0], 0xEE);
    // The held write must be gone as well: there is nothing left to release, and neither byte of
    // the frame counts as written. After Reset the card itself no longer exists, and the same
    // answers are expected.
    EXPECT_FALSE(standin::ReleaseHeldWrite(card));
    EXPECT_TRUE(standin::WrittenBytes(card).empty());
    // Closed handle values are reused, so a second close could hit another object.
    if (!c.closesFile) {
        CloseHandle(file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Aborts, AbortTest,
    ::testing::Values(
        AbortCase{"cancel_by_the_issuing_thread",
                  [](standin::CardId, HANDLE file) { EXPECT_TRUE(CancelIo(file)); },
                  ERROR_OPERATION_ABORTED, false},
        AbortCase{"close_the_handle",
                  [](standin::CardId, HANDLE file) { EXPECT_TRUE(CloseHandle(file)); },
                  ERROR_OPERATION_ABORTED, true},
        AbortCase{"eject_the_card", [](standin::CardId card, HANDLE) { standin::EjectCard(card); },
                  ERROR_DEVICE_NOT_CONNECTED, false},
        AbortCase{"reset", [](standin::CardId, HANDLE) { standin::Reset(); },
                  ERROR_DEVICE_NOT_CONNECTED, false}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

class IoAbortTest : public StandinTest {};

TEST_F(IoAbortTest, CancelIoFromAnotherThreadLeavesTheReadPending) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    Slot slot;
    std::uint8_t buffer[4];
    ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    BOOL otherResult = FALSE;
    // CancelIo covers the I/O issued by the calling thread, and this thread issued none. The join
    // comes before otherResult is read, so the two threads never touch it at once.
    std::thread other([file, &otherResult] { otherResult = CancelIo(file); });
    other.join();
    EXPECT_TRUE(otherResult);  // nothing of its own to cancel, which is no failure
    EXPECT_EQ(standin::PendingReadCount(card), 1u);
    EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));

    // The read was issued on this thread, so this call does end it. It must end before the slot
    // and the buffer it uses go out of scope.
    EXPECT_TRUE(CancelIo(file));
    const Result result = Await(file, slot);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
    CloseHandle(file);
}

TEST_F(IoAbortTest, CancelAndCloseTouchOnlyTheirOwnHandle) {
    const standin::CardId card = InstallCard();
    HANDLE first = Open(card);
    HANDLE second = Open(card);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(card), 2u);
    Slot firstSlot;
    Slot secondSlot;
    std::uint8_t firstBuffer[4];
    std::uint8_t secondBuffer[4];
    ASSERT_FALSE(ReadFile(first, firstBuffer, 4, nullptr, &firstSlot.overlapped));
    ASSERT_FALSE(ReadFile(second, secondBuffer, 4, nullptr, &secondSlot.overlapped));

    EXPECT_TRUE(CancelIo(first));
    EXPECT_EQ(Await(first, firstSlot).error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(standin::PendingReadCount(card), 1u);

    // The first read has finished, so its slot and buffer are free for another. CloseHandle needs
    // a pending read on its own handle to show that it ends that one and spares the second's.
    ASSERT_FALSE(ReadFile(first, firstBuffer, 4, nullptr, &firstSlot.overlapped));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(Await(first, firstSlot).error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(standin::OpenFileCount(card), 1u);

    // The second handle's read is the one still pending, so the 8 must land in secondBuffer. That
    // shows it survived both the cancel and the close.
    standin::QueueReadBytes(card, {8});
    const Result result = Await(second, secondSlot);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(secondBuffer[0], 8);
    CloseHandle(second);
}

TEST_F(IoAbortTest, EjectedCardFailsLaterIoAndOpens) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    standin::EjectCard(card);
    Slot slot;
    std::uint8_t buffer[4];
    // Neither this read nor the write below starts an operation, so both can share one slot and
    // there is nothing to await.
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(file, buffer, 4, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The two failures differ: a handle opened before the ejection reports a missing device, while
    // a new open no longer finds the path.
    EXPECT_EQ(Open(card), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CloseHandle(file));
}

// Reset keeps a leaked handle visible but its card is gone.
TEST_F(IoAbortTest, ResetLeavesHandlesButRemovesCards) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // Taken after Open, so the count includes this file; an equal count afterwards means that
    // Reset closed nothing.
    const std::size_t handles = standin::OpenHandleCount();
    standin::Reset();
    EXPECT_EQ(standin::OpenHandleCount(), handles);
    EXPECT_EQ(standin::KindOf(file), standin::ObjectKind::File);
    EXPECT_TRUE(standin::CardPath(card).empty());
    Slot slot;
    std::uint8_t buffer[4];
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(file));
}

// Reset ends the driver's thread and the stream services; nothing of the
// stand-in keeps running between tests.
TEST_F(IoAbortTest, ResetEndsTheStandinsOwnThreads) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    // With AfterPending the read first goes pending although its byte is already queued, which
    // leaves the completion to the driver's thread.
    standin::QueueReadBytes(card, {1}, standin::ReadTiming::AfterPending);
    Slot slot;
    std::uint8_t buffer[4];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_TRUE(Await(file, slot).ok);  // completed by the driver's thread
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_NE(standin::InstallStreamCard(standin::CardModel{}, fds[0]), standin::NO_CARD);
    // One is the driver's thread from the read above, the other serves the stream card on fds[0].
    EXPECT_EQ(standin::StandinThreadCount(), 2u);

    standin::Reset();
    EXPECT_EQ(standin::StandinThreadCount(), 0u);
    close(fds[1]);
    CloseHandle(file);
}

}  // namespace
