// Many ports opened and closed in a row, each one proven to work by a
// packet received through it, leave the process's handle count where it
// started: a handle lost per open would show as a steady climb.
#include <gtest/gtest.h>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

constexpr std::size_t kCycles = 500;

using OpenCloseCyclesTest = DllCardTest;

TEST_F(OpenCloseCyclesTest, LeaveTheHandleCountWhereItStarted) {
    const CardFixture::Card card = cards->installCard();
    const std::size_t handlesBefore = cards->processHandleCount();
    // No SCOPED_TRACE here: gtest's first per-thread trace on Windows opens a
    // handle of its own, which would count against the library.
    for (std::size_t cycle = 0; cycle < kCycles; ++cycle) {
        const int32_t opened = api.OpenCommPort();
        ASSERT_NE(opened, 0) << "cycle " << cycle;
        ASSERT_EQ(api.ConfigCommPort(), 1);
        cards->feed(card, ResetComplete(), Delivery::AfterPending);
        ASSERT_TRUE(received::WaitForCount(cycle + 1, kTrafficLimit)) << "cycle " << cycle;
        ASSERT_EQ(received::Packets().back().device, AsDevice(opened)) << "cycle " << cycle;
        ASSERT_TRUE(ClosePromptly()) << "cycle " << cycle;
    }
    EXPECT_EQ(cards->processHandleCount(), handlesBefore);
    EXPECT_TRUE(cards->waitForLibraryThreads(kPromptly));
    EXPECT_EQ(wine().openCount(card), kCycles);
    EXPECT_TRUE(received::Faults().empty());
}

}  // namespace
