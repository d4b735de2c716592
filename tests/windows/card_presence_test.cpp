// Which card OpenCommPort takes: none when nothing opens (and then nothing
// is left behind), the first one SetupAPI enumerates when there are two.
// No card at all and a lone card that does not open are the lifecycle
// tests' cases; these are the ones only a real SetupAPI and pipe can show.
#include <gtest/gtest.h>

#include <string>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

using std::chrono::milliseconds;

enum class NoPortSetup {
    EjectedCard,      // was there, taken out before the open
    UnopenableFirst,  // a card whose path does not open, enumerated before a good one
};

struct NoPortCase {
    const char* name;
    NoPortSetup setup;
};

const NoPortCase kNoPortCases[] = {
    {"EjectedCard", NoPortSetup::EjectedCard},
    {"UnopenableBeforeAGoodOne", NoPortSetup::UnopenableFirst},
};

void PrintTo(const NoPortCase& row, std::ostream* out) { *out << row.name; }

class NoPortTest : public DllCardTest, public ::testing::WithParamInterface<NoPortCase> {};

TEST_P(NoPortTest, OpenAnswersZeroAndLeavesNothingBehind) {
    CardFixture::Card goodCard = -1;
    switch (GetParam().setup) {
        case NoPortSetup::EjectedCard:
            cards->eject(cards->installCard());
            break;
        case NoPortSetup::UnopenableFirst:
            cards->installUnopenableCard();
            goodCard = cards->installCard();
            break;
    }
    const std::size_t handlesBefore = cards->processHandleCount();

    EXPECT_EQ(api.OpenCommPort(), 0);
    EXPECT_EQ(cards->processHandleCount(), handlesBefore);
    EXPECT_TRUE(cards->waitForLibraryThreads(milliseconds(0))) << "a receive thread was started";
    EXPECT_EQ(api.CloseCommPort(), 1);
    EXPECT_EQ(cards->processHandleCount(), handlesBefore);
    if (goodCard >= 0) {
        EXPECT_EQ(wine().openCount(goodCard), 0u) << "the second card was looked at";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, NoPortTest, ::testing::ValuesIn(kNoPortCases),
                         [](const ::testing::TestParamInfo<NoPortCase>& info) {
                             return std::string(info.param.name);
                         });

using TwoCardsTest = DllCardTest;

TEST_F(TwoCardsTest, TheFirstEnumeratedCardIsTheOneUsed) {
    const CardFixture::Card first = cards->installCard();
    const CardFixture::Card second = cards->installCard();
    ASSERT_EQ(api.ConfigCommPort(), 1);
    const int32_t opened = api.OpenCommPort();
    ASSERT_NE(opened, 0);

    const Frame fromFirst = EventFrame(0x0E, {0x01, 0x03, 0x0C, 0x00});
    cards->feed(second, EventFrame(0x0F, {0x00, 0x01, 0x05, 0x04}), Delivery::AfterPending);
    cards->feed(first, fromFirst, Delivery::AfterPending);
    ASSERT_TRUE(received::WaitForCount(1, kTrafficLimit));
    EXPECT_EQ(received::Packets().front().bytes, fromFirst);

    std::vector<uint8_t> record{4, 0, 0, 0, 0x01, 0x03, 0x0C, 0x00};
    EXPECT_EQ(api.SendDataToInt(reinterpret_cast<const PacketBuffer*>(record.data())), 4);
    ASSERT_TRUE(cards->waitForWritten(first, 4, kTrafficLimit));
    EXPECT_EQ(cards->written(first), std::vector<uint8_t>(record.begin() + 4, record.end()));

    EXPECT_TRUE(ClosePromptly());
    EXPECT_EQ(wine().openCount(first), 1u);
    EXPECT_EQ(wine().openCount(second), 0u);
    EXPECT_TRUE(cards->written(second).empty());
}

}  // namespace
