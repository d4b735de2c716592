// What a host can do with a port beyond the plain open-close cycle: reopen
// it after a session that ended mid-packet, open it while it is open, and
// pass a null record.
#include <algorithm>
#include <string>
#include <vector>

#include "lifecycle_test.h"

namespace {

// An ACL packet of 21 bytes of which the first port sees only 8: its header
// announces 13 more, which the next port's first two events would provide.
const h4::Bytes kCutAcl = h4::Slice(h4::Acl(0x0042, h4::Run(0x30, 16)), 0, 8);
const h4::Bytes kLastOfFirstPort = h4::Event(0x05, h4::Run(0x20, 4));
const std::vector<h4::Bytes> kSecondPort = {h4::ResetComplete(),
                                            h4::Event(0x0E, {0x01, 0x09, 0x10, 0x00})};

struct ReopenRow {
    const char* name;
    bool configureBeforeOpen;  // the second port is configured from its first read
};

std::ostream& operator<<(std::ostream& out, const ReopenRow& row) { return out << row.name; }

class ReopenTest : public LifecycleTest, public ::testing::WithParamInterface<ReopenRow> {};

TEST_P(ReopenTest, NextPortStartsWithoutThePreviousPortsTail) {
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    // One chunk: the marker is delivered and the cut packet stays buffered.
    cards->Feed(card, h4::Concat({kLastOfFirstPort, kCutAcl}), Delivery::AfterPending);
    ASSERT_TRUE(inbox::WaitForPacket(kLastOfFirstPort));
    if (cards->Supports(Capability::ExactReadTiming)) {
        ASSERT_TRUE(cards->WaitForPendingRead(card, kPromptly));
    }
    EXPECT_EQ(CloseBounded(), 1);
    inbox::Clear();

    if (GetParam().configureBeforeOpen) {
        api.ConfigCommPort();
        Open();
    } else {
        Open();
        api.ConfigCommPort();
    }
    for (const h4::Bytes& packet : kSecondPort) {
        if (cards->Supports(Capability::ExactReadTiming)) {
            ASSERT_TRUE(cards->WaitForPendingRead(card, kPromptly));
        }
        cards->Feed(card, packet, Delivery::AfterPending);
    }
    EXPECT_TRUE(inbox::WaitForPacket(kSecondPort.back())) << "the second port's last event";
    EXPECT_EQ(inbox::PacketBytes(), kSecondPort)
        << "the second port delivers exactly what its card sent";
}

const ReopenRow kReopenRows[] = {
    {"configured_before_open", true},
    {"configured_after_open", false},
};

INSTANTIATE_TEST_SUITE_P(Orders, ReopenTest, ::testing::ValuesIn(kReopenRows),
                         [](const ::testing::TestParamInfo<ReopenRow>& info) {
                             return std::string(info.param.name);
                         });

bool IsOpeningCall(const RecordedCall& recorded) {
    switch (recorded.call) {
        case PlatformCall::SetupDiGetClassDevs:
        case PlatformCall::CreateFile:
        case PlatformCall::CreateEvent:
        case PlatformCall::CreateThread:
        case PlatformCall::HeapAllocate:
            return true;
        default:
            return false;
    }
}

TEST_F(LifecycleTest, SecondOpenReturnsTheOpenPortAndChangesNothing) {
    const CardFixture::Card card = InstallCard();
    const Footprint closed = TakeFootprint();
    const int32_t device = Open();
    const Footprint open = TakeFootprint();

    const bool recording = cards->Supports(Capability::CallRecording);
    if (recording) {
        cards->StartRecording();
    }
    EXPECT_EQ(api.OpenCommPort(), device);
    if (recording) {
        const std::vector<RecordedCall> calls = cards->StopRecording();
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), IsOpeningCall))
            << "a second open looked for a card or set up a port";
    }
    const Footprint afterSecond = TakeFootprint();
    EXPECT_EQ(afterSecond.handles, open.handles) << "a second open took handles";
    EXPECT_EQ(afterSecond.heapBlocks, open.heapBlocks) << "a second open took heap blocks";

    // One receive thread: every packet arrives once, in order.
    api.ConfigCommPort();
    const std::vector<h4::Bytes> packets = {h4::ResetComplete(), h4::Acl(0x2001, h4::Run(0x40, 60)),
                                            h4::Event(0x13, h4::Run(0x60, 5))};
    for (const h4::Bytes& packet : packets) {
        cards->Feed(card, packet, Delivery::AfterPending);
    }
    ASSERT_TRUE(inbox::WaitForPacket(packets.back()));
    EXPECT_EQ(inbox::PacketBytes(), packets);
    for (const ReceivedPacket& packet : inbox::Packets()) {
        EXPECT_EQ(HandleValue(packet.device), device);
    }

    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(closed);
    // The card was opened once and closed once: it opens again.
    EXPECT_NE(Open(), 0);
}

TEST_F(LifecycleTest, SendOfNullRecordReturnsZeroAndWritesNothing) {
    const CardFixture::Card card = InstallCard();
    EXPECT_EQ(api.SendDataToInt(nullptr), 0) << "port closed";
    Open();
    EXPECT_EQ(api.SendDataToInt(nullptr), 0) << "port open";
    // A frame sent after them is the first thing the card sees.
    const h4::Bytes frame = {0x01, 0x03, 0x0C, 0x00};
    EXPECT_EQ(Send(frame), static_cast<int32_t>(frame.size()));
    EXPECT_TRUE(cards->WaitForWritten(card, frame.size(), kPromptly));
    EXPECT_EQ(cards->Written(card), frame);
}

}  // namespace
