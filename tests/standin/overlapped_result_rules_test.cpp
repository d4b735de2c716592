// GetOverlappedResult on a read that is still pending, on the stand-in and
// on the real kernel32 alike: the same source runs in both builds.
#include <gtest/gtest.h>

#include "pending_read_source.h"

namespace {

constexpr DWORD BOUNDED_MS = 10000;
constexpr ULONG_PTR STATUS_PENDING_VALUE = 0x103;

// A pending read into buffer, with a manual-reset event of its own.
class PendingReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(source.File(), INVALID_HANDLE_VALUE);
        slot.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(slot.hEvent, nullptr);
        ASSERT_FALSE(ReadFile(source.File(), buffer, sizeof buffer, nullptr, &slot));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    void TearDown() override { CloseHandle(slot.hEvent); }

    // The read, still in flight, completes with the bytes and is collected.
    void ExpectReadStillCompletes() {
        ResetEvent(slot.hEvent);
        ASSERT_TRUE(source.Deliver({1, 2, 3}));
        ASSERT_EQ(WaitForSingleObject(slot.hEvent, BOUNDED_MS), WAIT_OBJECT_0);
        DWORD count = 0;
        EXPECT_TRUE(GetOverlappedResult(source.File(), &slot, &count, TRUE));
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(buffer[0], 1);
        EXPECT_EQ(buffer[2], 3);
    }

    PendingReadSource source;
    OVERLAPPED slot{};
    std::uint8_t buffer[16] = {};
};

// Waiting means waiting for the event: once it is signalled the read counts
// as done, with what it has transferred so far, although the I/O itself is
// still pending.
TEST_F(PendingReadTest, WaitEndsWithSuccessWhenTheEventIsSetByHand) {
    ASSERT_TRUE(SetEvent(slot.hEvent));
    DWORD count = 99;
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(GetOverlappedResult(source.File(), &slot, &count, TRUE));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(slot.Internal, STATUS_PENDING_VALUE);
    ExpectReadStillCompletes();
}

// Without waiting, a pending I/O is incomplete whatever its event says.
TEST_F(PendingReadTest, WithoutWaitingAPendingReadIsIncomplete) {
    for (const bool eventSet : {false, true}) {
        SCOPED_TRACE(eventSet ? "event set by hand" : "event clear");
        if (eventSet) {
            ASSERT_TRUE(SetEvent(slot.hEvent));
        }
        DWORD count = 99;
        EXPECT_FALSE(GetOverlappedResult(source.File(), &slot, &count, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    }
    ExpectReadStillCompletes();
}

}  // namespace
