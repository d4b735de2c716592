// Which card OpenCommPort takes when SetupAPI lists two: the first one
// enumerated, and the second is never opened. The ways no card can be used
// (none, absent, ejected, not opening, one of those before a good card) are
// rows of the lifecycle tests' open failures, which run on this DLL too.
#include <gtest/gtest.h>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

using TwoCardsTest = DllCardTest;

TEST_F(TwoCardsTest, TheFirstEnumeratedCardIsTheOneUsed) {
    const CardFixture::Card first = cards->InstallCard();
    const CardFixture::Card second = cards->InstallCard();
    ASSERT_EQ(api.ConfigCommPort(), 1);
    const int32_t opened = api.OpenCommPort();
    ASSERT_NE(opened, 0);

    const Frame fromFirst = EventFrame(0x0E, {0x01, 0x03, 0x0C, 0x00});
    cards->Feed(second, EventFrame(0x0F, {0x00, 0x01, 0x05, 0x04}), Delivery::AfterPending);
    cards->Feed(first, fromFirst, Delivery::AfterPending);
    ASSERT_TRUE(received::WaitForCount(1, kTrafficLimit));
    EXPECT_EQ(received::Packets().front().bytes, fromFirst);

    std::vector<uint8_t> record{4, 0, 0, 0, 0x01, 0x03, 0x0C, 0x00};
    EXPECT_EQ(api.SendDataToInt(reinterpret_cast<const PacketBuffer*>(record.data())), 4);
    ASSERT_TRUE(cards->WaitForWritten(first, 4, kTrafficLimit));
    EXPECT_EQ(cards->Written(first), std::vector<uint8_t>(record.begin() + 4, record.end()));

    EXPECT_TRUE(ClosePromptly());
    EXPECT_EQ(Wine().OpenCount(first), 1u);
    EXPECT_EQ(Wine().OpenCount(second), 0u);
    EXPECT_TRUE(cards->Written(second).empty());
}

}  // namespace
