// Many whole port lifetimes in a row, on one card: traffic both ways,
// silent cards, read errors and closes that follow the open at once.
//
// Each lifetime is checked as it ends:
//   the open      returns a device handle;
//   traffic       every packet arrives intact, in order, at offset 0, with
//                 that handle, each Add followed by its Handle; the frame
//                 sent reaches the card whole, after the ones before it;
//   silent        a read is pending when the port is closed (where the
//                 backend can tell);
//   the close     returns 1 within the limit, and afterwards no thread of
//                 the library runs and the process holds the handles and
//                 heap blocks it held before the first port (compared
//                 after every lifetime, under Wine after every hundredth).
// At the end the card has been opened exactly once per lifetime.
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "lifecycle_test.h"

#if defined(_WIN32)
#include "wine_card_fixture.h"
#endif

namespace {

#if defined(_WIN32)
// Under Wine every cycle costs real kernel objects; a few hundred cycles
// already show a leak of one handle per open as a steady climb. Counting
// the process's handles and threads there takes tens of milliseconds, so
// the footprint is compared every hundred cycles.
constexpr int kSoakCycles = 500;
constexpr int kCyclesPerFootprint = 100;
#else
constexpr int kSoakCycles = 3000;
constexpr int kCyclesPerFootprint = 1;
#endif
static_assert(kSoakCycles % kCyclesPerFootprint == 0, "the last cycle's footprint is compared");

// What a lifetime does between its open and its close; the cycles take
// the rows in turn. The rows with traffic fall on odd and even cycles
// alike, so a fault that breaks every other port shows.
struct CycleKind {
    const char* name;
    bool traffic;             // configured; a burst in, a frame out
    bool readErrors;          // two failed reads before the burst (ExactReadTiming)
    bool closeOnPendingRead;  // waits for a pending read first (ExactReadTiming)
};

const CycleKind kCycleKinds[] = {
    {"traffic", true, false, false},
    {"silent", false, false, true},
    {"close_at_once", false, false, false},
    {"read_errors", true, true, false},
};
constexpr int kKindCount = static_cast<int>(sizeof(kCycleKinds) / sizeof(kCycleKinds[0]));

std::vector<h4::Bytes> PacketsFor(int cycle) {
    const auto seed = static_cast<uint8_t>(0x10 + cycle % 200);
    return {h4::Event(0x0E, h4::Run(seed, 4 + cycle % 7)),
            h4::Acl(static_cast<uint16_t>(0x2000 | (cycle % 0x0FFF)),
                    h4::Run(seed, static_cast<std::size_t>(cycle % 300))),
            h4::Sco(0x0005, h4::Run(seed, static_cast<std::size_t>(cycle % 60)))};
}

h4::Bytes Stream(const std::vector<h4::Bytes>& packets) {
    h4::Bytes stream;
    for (const h4::Bytes& packet : packets) {
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    return stream;
}

// How often the library has opened the card: the Wine card counts the
// connections to its pipe, the stand-in every CreateFile.
std::size_t CardOpens(CardFixture& cards, CardFixture::Card card) {
#if defined(_WIN32)
    return static_cast<WineCardFixture&>(cards).OpenCount(card);
#else
    (void)card;
    return static_cast<std::size_t>(cards.CallCount(PlatformCall::CreateFile));
#endif
}

class SoakTest : public LifecycleTest {
  protected:
    // One port lifetime, up to its close. Returns why it went wrong, or ""
    // if it did not, so that the loop stops at the first broken cycle.
    std::string RunCycle(int cycle, CardFixture::Card card) {
        inbox::Clear();
        const CycleKind& kind = kCycleKinds[cycle % kKindCount];
        const bool exact = cards->Supports(Capability::ExactReadTiming);
        const int32_t device = api.OpenCommPort();
        if (device == 0) {
            return "the open failed";
        }
        std::string wrong;
        if (kind.traffic) {
            wrong = Traffic(cycle, card, kind.readErrors && exact, device);
        } else if (kind.closeOnPendingRead && exact &&
                   !cards->WaitForPendingRead(card, kPromptly)) {
            wrong = "no read was pending";
        }
        if (CloseBounded() != 1 && wrong.empty()) {
            wrong = "the close did not return 1";
        }
        return wrong;
    }

    std::string Traffic(int cycle, CardFixture::Card card, bool readErrors, int32_t device) {
        api.ConfigCommPort();
        if (readErrors) {
            cards->FailRead(card, ERROR_GEN_FAILURE, Delivery::AtOnce);
            cards->FailRead(card, ERROR_DEVICE_NOT_CONNECTED, Delivery::AfterPending);
        }
        const std::vector<h4::Bytes> packets = PacketsFor(cycle);
        const std::size_t cut = 1 + static_cast<std::size_t>(cycle % 13);
        FeedInChunks(*cards, card, Stream(packets), {cut, cut * 3, 2}, Delivery::AtOnce);
        const h4::Bytes frame = h4::Acl(0x0001, h4::Run(0x05, cycle % 40));
        if (Send(frame) != static_cast<int32_t>(frame.size())) {
            return "the send did not report the whole frame";
        }
        sent_.insert(sent_.end(), frame.begin(), frame.end());
        if (!cards->WaitForWritten(card, sent_.size(), kPromptly) ||
            cards->Written(card) != sent_) {
            return "the card did not get the frame";
        }
        if (!inbox::WaitForPackets(packets.size())) {
            return "not every packet arrived";
        }
        if (inbox::PacketBytes() != packets) {
            return "the packets arrived changed, out of order or more than once";
        }
        for (const ReceivedPacket& packet : inbox::Packets()) {
            if (HandleValue(packet.device) != device || packet.offset != 0) {
                return "a record with another device or an offset";
            }
        }
        const std::vector<std::string> faults = inbox::OrderFaults();
        return faults.empty() ? "" : faults.front();
    }

    // The footprint of a closed port against the one taken before the
    // counted cycles.
    std::string NothingLeft() {
        if (cards->Supports(Capability::ThreadCounting) &&
            !cards->WaitForLibraryThreads(kPromptly)) {
            return "a library thread still runs";
        }
        const Footprint now = TakeFootprint();
        if (now.handles != closedPort.handles) {
            return std::to_string(now.handles) + " handles open, " +
                   std::to_string(closedPort.handles) + " before";
        }
        if (now.heapBlocks != closedPort.heapBlocks) {
            return std::to_string(now.heapBlocks) + " heap blocks live, " +
                   std::to_string(closedPort.heapBlocks) + " before";
        }
        return "";
    }

    Footprint closedPort;

  private:
    std::vector<uint8_t> sent_;  // everything the card has taken so far
};

TEST_F(SoakTest, EveryPortWorksAndItsCloseLeavesNothingBehind) {
    const CardFixture::Card card = InstallCard();
    const std::size_t opensBefore = CardOpens(*cards, card);
    closedPort = TakeFootprint();
    for (int cycle = 0; cycle < kSoakCycles; ++cycle) {
        std::string wrong = RunCycle(cycle, card);
        if (wrong.empty() && (cycle + 1) % kCyclesPerFootprint == 0) {
            wrong = NothingLeft();
        }
        ASSERT_TRUE(wrong.empty())
            << "cycle " << cycle << " (" << kCycleKinds[cycle % kKindCount].name << "): " << wrong;
    }
    EXPECT_EQ(CardOpens(*cards, card) - opensBefore, static_cast<std::size_t>(kSoakCycles));
}

}  // namespace
