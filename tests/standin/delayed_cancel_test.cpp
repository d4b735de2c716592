// A card whose driver completes cancelled reads later, when the test lets
// it: CancelIo returns with the read still pending.
#include "standin_test.h"

namespace {

class DelayedCancelTest : public StandinTest {
  protected:
    void SetUp() override {
        StandinTest::SetUp();
        card = InstallCard();
        standin::DelayCancelledReads(card, true);
        file = Open(card);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(CancelIo(file));
    }
    void TearDown() override {
        CloseHandle(file);
        StandinTest::TearDown();
    }

    // The cancelled read has not completed, and nothing but a release ends it.
    void ExpectStillPending() {
        EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));
        DWORD count = 99;
        EXPECT_FALSE(GetOverlappedResult(file, &slot.overlapped, &count, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    }

    standin::CardId card = standin::NO_CARD;
    HANDLE file = INVALID_HANDLE_VALUE;
    Slot slot;
    std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
};

TEST_F(DelayedCancelTest, CancelledReadCompletesAbortedOnlyWhenReleased) {
    ExpectStillPending();
    EXPECT_TRUE(standin::WaitForCancelledRead(card, PROMPTLY));
    EXPECT_EQ(standin::CancelledReadCount(card), 1u);
    EXPECT_EQ(standin::PendingReadCount(card), 0u) << "a cancelled read waits for no data";
    // Bytes offered now are for the next read, not the cancelled one.
    standin::QueueReadBytes(card, {7, 8});
    EXPECT_FALSE(standin::CompletePendingRead(card, {{9}, ERROR_SUCCESS, 0, {}}));
    ExpectStillPending();

    EXPECT_TRUE(standin::ReleaseCancelledRead(card));
    const Result result = Await(file, slot);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(standin::CancelledReadCount(card), 0u);
    EXPECT_FALSE(standin::ReleaseCancelledRead(card)) << "released once";

    Slot next;
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, &next.overlapped));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 7);
}

// The driver had finished the read before it saw the cancel.
TEST_F(DelayedCancelTest, ReleasedWithBytesCompletesWithThem) {
    ASSERT_TRUE(standin::WaitForCancelledRead(card, PROMPTLY));
    EXPECT_TRUE(standin::ReleaseCancelledRead(card, {{4, 5, 6}, ERROR_SUCCESS, 1, {}}));
    const Result result = Await(file, slot);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 4u);  // three bytes, over-reported by one
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{4, 5, 6}));
}

TEST_F(DelayedCancelTest, EndingTheDelayReleasesTheHeldRead) {
    standin::DelayCancelledReads(card, false);
    const Result result = Await(file, slot);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(standin::CancelledReadCount(card), 0u);
}

TEST_F(DelayedCancelTest, ClosingTheHandleCompletesTheHeldReadAtOnce) {
    HANDLE event = slot.overlapped.hEvent;
    CloseHandle(file);
    file = Open(card);  // TearDown closes this one
    EXPECT_TRUE(standin::EventIsSignalled(event));
    EXPECT_EQ(standin::CancelledReadCount(card), 0u);
    EXPECT_FALSE(standin::ReleaseCancelledRead(card));
}

}  // namespace
