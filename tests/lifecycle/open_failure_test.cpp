// Every way OpenCommPort can fail: it answers 0, leaves the process as it
// was (no handle, heap block or thread), a close after it answers 1, and
// the next open on a healthy system works. Where a real system can be made
// to fail a step (no usable card, a full heap, no room for a thread), the
// row does that, so that it also runs against the real DLL; the other steps
// fail by fault injection.
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "lifecycle_test.h"

namespace {

using std::chrono::milliseconds;

// The cards installed before the open, in enumeration order.
enum class CardKind {
    Good,        // opens and carries traffic
    Absent,      // registered, not present
    Ejected,     // inserted, then taken out before the open
    Unopenable,  // present, but its path does not open
};

// What, beyond the cards, stands in the open's way.
enum class Obstacle {
    None,
    InjectedFault,  // the row's call fails by fault injection
    Starved,        // the process has run out of the row's resource
};

struct OpenFailureRow {
    const char* name;
    std::vector<CardKind> cards;
    Obstacle obstacle;
    PlatformCall call;                         // the call that fails
    unsigned nth;                              // which call of it during the open
    Resource resource = Resource::ThreadRoom;  // Starved only
};

std::ostream& operator<<(std::ostream& out, const OpenFailureRow& row) { return out << row.name; }

using K = CardKind;
using O = Obstacle;
using P = PlatformCall;

const OpenFailureRow kOpenFailures[] = {
    // Out of memory: the port's context is the open's first block; the
    // device information set lives on the process heap.
    {"port_context", {K::Good}, O::Starved, P::HeapAllocate, 1, Resource::SharedHeapRoom},
    {"card_enumeration",
     {K::Good},
     O::Starved,
     P::SetupDiGetClassDevs,
     1,
     Resource::ProcessHeapRoom},
    // Steps no real system fails on demand.
    {"thread_done_event", {K::Good}, O::InjectedFault, P::CreateEvent, 1},
    {"read_slot_event", {K::Good}, O::InjectedFault, P::CreateEvent, 2},
    {"write_slot_event", {K::Good}, O::InjectedFault, P::CreateEvent, 3},
    {"stop_event", {K::Good}, O::InjectedFault, P::CreateEvent, 4},
    {"card_detail_size", {K::Good}, O::InjectedFault, P::SetupDiGetDeviceInterfaceDetail, 1},
    {"card_detail", {K::Good}, O::InjectedFault, P::SetupDiGetDeviceInterfaceDetail, 2},
    {"card_path_block", {K::Good}, O::InjectedFault, P::HeapAllocate, 2},
    // No usable card.
    {"no_card", {}, O::None, P::SetupDiEnumDeviceInterfaces, 1},
    {"absent_card", {K::Absent}, O::None, P::SetupDiEnumDeviceInterfaces, 1},
    // The stand-in's SetupAPI stops listing an ejected card; Wine's still
    // lists it, and its open fails.
    {"ejected_card", {K::Ejected}, O::None, P::SetupDiEnumDeviceInterfaces, 1},
    {"unopenable_card", {K::Unopenable}, O::None, P::CreateFile, 1},
    {"unopenable_before_a_good_one", {K::Unopenable, K::Good}, O::None, P::CreateFile, 1},
    // The card opens, the receive thread cannot start.
    {"no_room_for_thread", {K::Good}, O::Starved, P::CreateThread, 1, Resource::ThreadRoom},
};

class OpenFailureTest : public LifecycleTest, public ::testing::WithParamInterface<OpenFailureRow> {
  protected:
    std::vector<CardFixture::Card> InstallRowCards() {
        std::vector<CardFixture::Card> rowCards;
        for (CardKind kind : GetParam().cards) {
            switch (kind) {
                case CardKind::Good:
                    rowCards.push_back(InstallCard());
                    break;
                case CardKind::Absent:
                    rowCards.push_back(cards->InstallAbsentCard());
                    break;
                case CardKind::Ejected:
                    rowCards.push_back(InstallCard());
                    cards->Eject(rowCards.back());
                    break;
                case CardKind::Unopenable:
                    rowCards.push_back(cards->InstallUnopenableCard());
                    break;
            }
        }
        return rowCards;
    }

    // OpenCommPort against the row's obstacle, expected to fail; the
    // attempt counts the row's failed opens so far, this one included.
    void ExpectOpenFails(const std::vector<CardFixture::Card>& rowCards, std::size_t attempt) {
        const OpenFailureRow& row = GetParam();
        const bool countsCalls = cards->Supports(Capability::FaultInjection);
        const std::uint64_t callsBefore = countsCalls ? cards->CallCount(row.call) : 0;
        const std::uint64_t threadsBefore =
            countsCalls ? cards->CallCount(PlatformCall::CreateThread) : 0;

        int32_t opened = -1;
        switch (row.obstacle) {
            case Obstacle::None:
                opened = api.OpenCommPort();
                break;
            case Obstacle::InjectedFault:
                cards->FailNthCall(row.call, row.nth);
                opened = api.OpenCommPort();
                break;
            case Obstacle::Starved:
                EXPECT_TRUE(cards->RunWithout(row.resource, [&] { opened = api.OpenCommPort(); }));
                break;
        }
        EXPECT_EQ(opened, 0);
        if (cards->Supports(Capability::ThreadCounting)) {
            EXPECT_TRUE(cards->WaitForLibraryThreads(milliseconds(0)))
                << "a receive thread was left running";
        }

        // Where the open stopped: by the calls made, where the backend
        // counts them; by the opens each card saw, where it counts those.
        // Only the first card may have been opened, and only when the
        // failing step comes after the open.
        if (countsCalls) {
            EXPECT_EQ(cards->CallCount(row.call), callsBefore + row.nth)
                << "the open did not stop at call " << row.nth << " of "
                << PlatformCallName(row.call);
            EXPECT_EQ(cards->CallCount(PlatformCall::CreateThread) > threadsBefore,
                      row.call == PlatformCall::CreateThread)
                << "steps after the failing one were tried";
        }
        if (cards->Supports(Capability::OpenCounting)) {
            for (std::size_t i = 0; i < rowCards.size(); ++i) {
                const bool opens = i == 0 && row.call == PlatformCall::CreateThread;
                EXPECT_EQ(cards->OpenCount(rowCards[i]), opens ? attempt : 0u) << "card " << i;
            }
        }
    }

    // The row's first card if it works, otherwise a fresh one on a system
    // cleared of the row's cards.
    CardFixture::Card UsableCard(const std::vector<CardFixture::Card>& rowCards) {
        const std::vector<CardKind>& kinds = GetParam().cards;
        if (!kinds.empty() && kinds.front() == CardKind::Good) {
            return rowCards.front();
        }
        cards->Reset();
        installed.clear();
        return InstallCard();
    }
};

TEST_P(OpenFailureTest, LeavesNothingAndNextOpenWorks) {
    const OpenFailureRow& row = GetParam();
    if (row.obstacle == Obstacle::InjectedFault) {
        SKIP_UNLESS_SUPPORTED(Capability::FaultInjection);
    }
    const std::vector<CardFixture::Card> rowCards = InstallRowCards();
    const Footprint before = TakeFootprint();

    ExpectOpenFails(rowCards, 1);
    ExpectFootprint(before);
    EXPECT_EQ(CloseBounded(), 1) << "closing after a failed open";
    ExpectFootprint(before);

    // A failed open leaves the configured flag alone and the port closed:
    // the next open works as if nothing had happened.
    api.ConfigCommPort();
    ExpectOpenFails(rowCards, 2);
    ExpectFootprint(before);
    const CardFixture::Card card = UsableCard(rowCards);
    const int32_t device = Open();
    const h4::Bytes packet = h4::ResetComplete();
    cards->Feed(card, h4::Slice(packet, 0, 2), Delivery::AfterPending);
    cards->Feed(card, h4::Slice(packet, 2, packet.size()), Delivery::AfterPending);
    ASSERT_TRUE(inbox::WaitForPackets(1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<h4::Bytes>{packet});
    EXPECT_EQ(HandleValue(inbox::Packets()[0].device), device);
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenFailureTest, ::testing::ValuesIn(kOpenFailures),
                         [](const ::testing::TestParamInfo<OpenFailureRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
