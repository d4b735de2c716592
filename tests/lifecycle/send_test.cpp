// SendDataToInt: what reaches the card and what the host is told.
#include <string>
#include <vector>

#include "lifecycle_test.h"

namespace {

struct SendRow {
    const char* name;
    h4::Bytes frame;
    uint16_t offset;
    bool scripted;  // needs WriteScripting
    WriteOutcome outcome;
    int32_t expectedResult;
    std::size_t expectedWritten;  // leading bytes of the frame the card took
};

std::ostream& operator<<(std::ostream& out, const SendRow& row) { return out << row.name; }

WriteOutcome Pending() {
    WriteOutcome outcome;
    outcome.pends = true;
    return outcome;
}
WriteOutcome Failing(bool pends) {
    WriteOutcome outcome;
    outcome.pends = pends;
    outcome.error = ERROR_GEN_FAILURE;
    return outcome;
}
WriteOutcome Short(DWORD accepted, bool pends) {
    WriteOutcome outcome;
    outcome.pends = pends;
    outcome.acceptLimit = accepted;
    return outcome;
}

const h4::Bytes kCommand = {0x01, 0x03, 0x0C, 0x00};  // HCI Reset
const h4::Bytes kFive = {0x01, 0x01, 0x10, 0x01, 0x7F};
const h4::Bytes kAcl = h4::Acl(0x2001, h4::Run(0x05, 1017));

const SendRow kSendRows[] = {
    {"whole_frame", kCommand, 0, false, {}, 4, 4},
    {"data_after_headroom", kFive, 8, false, {}, 5, 5},
    {"large_frame_odd_headroom",
     kAcl,
     3,
     false,
     {},
     static_cast<int32_t>(kAcl.size()),
     kAcl.size()},
    {"length_zero", {}, 6, false, {}, 0, 0},
    {"write_that_pends", kAcl, 0, true, Pending(), static_cast<int32_t>(kAcl.size()), kAcl.size()},
    {"write_failing_at_once", kCommand, 0, true, Failing(false), 0, 0},
    {"write_failing_later", kCommand, 2, true, Failing(true), 0, 0},
    {"short_write_at_once", kFive, 0, true, Short(3, false), 3, 3},
    {"short_write_later", kAcl, 1, true, Short(100, true), 100, 100},
};

class SendTest : public LifecycleTest, public ::testing::WithParamInterface<SendRow> {};

TEST_P(SendTest, ReportsWhatTheCardTook) {
    const SendRow& row = GetParam();
    if (row.scripted) {
        SKIP_UNLESS_SUPPORTED(Capability::WriteScripting);
    }
    const CardFixture::Card card = InstallCard();
    Open();
    if (row.scripted) {
        cards->scriptWrite(card, row.outcome);
    }

    EXPECT_EQ(Send(row.frame, row.offset), row.expectedResult);
    EXPECT_TRUE(cards->waitForWritten(card, row.expectedWritten, kPromptly));

    // A second frame shows where the first one ended on the card.
    const h4::Bytes follower = {0x01, 0x14, 0x0C, 0x00};
    EXPECT_EQ(Send(follower), static_cast<int32_t>(follower.size()));
    h4::Bytes expected(row.frame.begin(),
                       row.frame.begin() + static_cast<std::ptrdiff_t>(row.expectedWritten));
    expected.insert(expected.end(), follower.begin(), follower.end());
    EXPECT_TRUE(cards->waitForWritten(card, expected.size(), kPromptly));
    EXPECT_EQ(cards->written(card), expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, SendTest, ::testing::ValuesIn(kSendRows),
                         [](const ::testing::TestParamInfo<SendRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LifecycleTest, SendWithoutPortWritesNothingAndReportsZero) {
    const CardFixture::Card card = InstallCard();
    EXPECT_EQ(Send(kCommand), 0);
    Open();
    EXPECT_EQ(CloseBounded(), 1);
    EXPECT_EQ(Send(kFive, 8), 0);
    EXPECT_TRUE(cards->written(card).empty());
}

// The record stays the host's: the same record can be sent again and is
// not changed by the send.
TEST_F(LifecycleTest, SendLeavesTheRecordAsItWas) {
    const CardFixture::Card card = InstallCard();
    Open();
    const HostRecord record(kFive, 2);
    const PacketBuffer before = *record.get();
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.get()),
                                     reinterpret_cast<const uint8_t*>(record.get()) + 4 + 2 + 5);
    EXPECT_EQ(api.SendDataToInt(record.get()), 5);
    EXPECT_EQ(api.SendDataToInt(record.get()), 5);
    EXPECT_EQ(record.get()->length, before.length);
    EXPECT_EQ(record.get()->offset, before.offset);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(record.get()),
                                   reinterpret_cast<const uint8_t*>(record.get()) + 4 + 2 + 5),
              bytes);
    EXPECT_TRUE(cards->waitForWritten(card, 10, kPromptly));
    EXPECT_EQ(cards->written(card), h4::Concat({kFive, kFive}));
}

}  // namespace
