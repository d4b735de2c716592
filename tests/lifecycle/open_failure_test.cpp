// A failure at any step of OpenCommPort leaves the process as it was, and
// the next open on a healthy system works.
#include <string>

#include "bounded_wait.h"
#include "lifecycle_test.h"

namespace {

struct OpenStepRow {
    const char* name;
    PlatformCall call;
    unsigned nth;  // which call of the service during the open
};

std::ostream& operator<<(std::ostream& out, const OpenStepRow& row) { return out << row.name; }

const OpenStepRow kOpenSteps[] = {
    {"port_context", PlatformCall::HeapAllocate, 1},
    {"thread_done_event", PlatformCall::CreateEvent, 1},
    {"read_slot_event", PlatformCall::CreateEvent, 2},
    {"write_slot_event", PlatformCall::CreateEvent, 3},
    {"stop_event", PlatformCall::CreateEvent, 4},
    {"card_enumeration", PlatformCall::SetupDiGetClassDevs, 1},
    {"card_interface", PlatformCall::SetupDiEnumDeviceInterfaces, 1},
    {"card_detail_size", PlatformCall::SetupDiGetDeviceInterfaceDetail, 1},
    {"card_detail", PlatformCall::SetupDiGetDeviceInterfaceDetail, 2},
    {"card_path_block", PlatformCall::HeapAllocate, 2},
    {"card_open", PlatformCall::CreateFile, 1},
    {"receive_thread", PlatformCall::CreateThread, 1},
};

class OpenFailureTest : public LifecycleTest, public ::testing::WithParamInterface<OpenStepRow> {};

TEST_P(OpenFailureTest, LeavesNothingAndNextOpenWorks) {
    SKIP_UNLESS_SUPPORTED(Capability::FaultInjection);
    const OpenStepRow& row = GetParam();
    const CardFixture::Card card = InstallCard();
    api.ConfigCommPort();
    const Footprint before = TakeFootprint();
    const std::uint64_t callsBefore = cards->callCount(row.call);

    cards->failNthCall(row.call, row.nth);
    EXPECT_EQ(api.OpenCommPort(), 0);
    EXPECT_GE(cards->callCount(row.call), callsBefore + row.nth)
        << "the open never reached the failing step";
    ExpectFootprint(before);
    EXPECT_EQ(cards->callCount(PlatformCall::CreateThread) > 0,
              row.call == PlatformCall::CreateThread)
        << "steps after the failing one were tried";

    // A failed open leaves the configured flag alone and the port closed:
    // the next open works as if nothing had happened.
    const int32_t device = Open();
    const h4::Bytes packet = h4::ResetComplete();
    cards->feed(card, h4::Slice(packet, 0, 2), Delivery::AfterPending);
    cards->feed(card, h4::Slice(packet, 2, packet.size()), Delivery::AfterPending);
    ASSERT_TRUE(inbox::WaitForPackets(1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<h4::Bytes>{packet});
    EXPECT_EQ(HandleValue(inbox::Packets()[0].device), device);
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenFailureTest, ::testing::ValuesIn(kOpenSteps),
                         [](const ::testing::TestParamInfo<OpenStepRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
