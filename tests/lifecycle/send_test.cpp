// SendDataToInt: what reaches the card and what the host is told. The
// write outcomes are shared with WritePort's tests (write_outcome_cases.h).
#include <string>
#include <vector>

#include "lifecycle_test.h"
#include "write_outcome_cases.h"

namespace {

const h4::Bytes kCommand = {0x01, 0x03, 0x0C, 0x00};  // HCI Reset
const h4::Bytes kFive = {0x01, 0x01, 0x10, 0x01, 0x7F};

class SendTest : public LifecycleTest, public ::testing::WithParamInterface<WriteOutcomeCase> {};

TEST_P(SendTest, ReportsWhatTheCardTookAtMostTheFrame) {
    const WriteOutcomeCase& row = GetParam();
    if (row.scripted) {
        SKIP_UNLESS_SUPPORTED(Capability::WriteScripting);
    }
    const CardFixture::Card card = InstallCard();
    Open();
    if (row.scripted) {
        cards->ScriptWrite(card, row.outcome);
    }

    const h4::Bytes frame = h4::Run(0x01, row.length);
    EXPECT_EQ(Send(frame, row.offset), row.sent);
    EXPECT_TRUE(cards->WaitForWritten(card, row.taken, kPromptly));

    // A second frame shows where the first one ended on the card.
    const h4::Bytes follower = {0x01, 0x14, 0x0C, 0x00};
    EXPECT_EQ(Send(follower), static_cast<int32_t>(follower.size()));
    const h4::Bytes expected = h4::Concat({h4::Slice(frame, 0, row.taken), follower});
    EXPECT_TRUE(cards->WaitForWritten(card, expected.size(), kPromptly));
    EXPECT_EQ(cards->Written(card), expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, SendTest, ::testing::ValuesIn(kWriteOutcomeCases),
                         [](const ::testing::TestParamInfo<WriteOutcomeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LifecycleTest, SendWithoutPortWritesNothingAndReportsZero) {
    const CardFixture::Card card = InstallCard();
    EXPECT_EQ(Send(kCommand), 0);
    Open();
    EXPECT_EQ(CloseBounded(), 1);
    EXPECT_EQ(Send(kFive, 8), 0);
    EXPECT_TRUE(cards->Written(card).empty());
}

// The record stays the host's: the same record can be sent again and is
// not changed by the send.
TEST_F(LifecycleTest, SendLeavesTheRecordAsItWas) {
    const CardFixture::Card card = InstallCard();
    Open();
    const HostRecord record(kFive, 2);
    const PacketBuffer before = *record.Get();
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.Get()),
                                     reinterpret_cast<const uint8_t*>(record.Get()) + 4 + 2 + 5);
    EXPECT_EQ(api.SendDataToInt(record.Get()), 5);
    EXPECT_EQ(api.SendDataToInt(record.Get()), 5);
    EXPECT_EQ(record.Get()->length, before.length);
    EXPECT_EQ(record.Get()->offset, before.offset);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(record.Get()),
                                   reinterpret_cast<const uint8_t*>(record.Get()) + 4 + 2 + 5),
              bytes);
    EXPECT_TRUE(cards->WaitForWritten(card, 10, kPromptly));
    EXPECT_EQ(cards->Written(card), h4::Concat({kFive, kFive}));
}

}  // namespace
