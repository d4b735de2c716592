// Many whole port lifetimes in a row, mixing traffic in both directions,
// silent cards, read errors and closes that follow the open at once. The
// process must end up exactly as it started.
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "lifecycle_test.h"

namespace {

#if defined(_WIN32)
// Under Wine every cycle costs real kernel objects; a few hundred cycles
// already show a leak of one handle per open as a steady climb.
constexpr int kSoakCycles = 500;
#else
constexpr int kSoakCycles = 3000;
#endif

enum class CycleKind { Traffic, Silent, ReadErrors, CloseAtOnce, Count };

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

class SoakTest : public LifecycleTest {
  protected:
    // One port lifetime; returns false when the cycle went wrong so the
    // loop can stop at the first broken cycle.
    bool RunCycle(int cycle, CardFixture::Card card, std::size_t* written) {
        inbox::Clear();
        const auto kind = static_cast<CycleKind>(cycle % static_cast<int>(CycleKind::Count));
        const bool exact = cards->supports(Capability::ExactReadTiming);
        const int32_t device = api.OpenCommPort();
        if (device == 0) {
            ADD_FAILURE() << "cycle " << cycle << ": the open failed";
            return false;
        }
        bool good = true;
        switch (kind) {
            case CycleKind::Traffic:
            case CycleKind::ReadErrors: {
                api.ConfigCommPort();
                if (kind == CycleKind::ReadErrors && exact) {
                    cards->failRead(card, ERROR_GEN_FAILURE, Delivery::AtOnce);
                    cards->failRead(card, ERROR_DEVICE_NOT_CONNECTED, Delivery::AfterPending);
                }
                const std::vector<h4::Bytes> packets = PacketsFor(cycle);
                const std::size_t cut = 1 + static_cast<std::size_t>(cycle % 13);
                FeedInChunks(*cards, card, Stream(packets), {cut, cut * 3, 2}, Delivery::AtOnce);
                const h4::Bytes frame = h4::Acl(0x0001, h4::Run(0x05, cycle % 40));
                good = Send(frame) == static_cast<int32_t>(frame.size());
                *written += frame.size();
                good = good && cards->waitForWritten(card, *written, kPromptly);
                good = good && inbox::WaitForPackets(packets.size());
                good = good && inbox::PacketBytes() == packets;
                for (const ReceivedPacket& packet : inbox::Packets()) {
                    good = good && HandleValue(packet.device) == device;
                }
                break;
            }
            case CycleKind::Silent:
                if (exact) {
                    good = cards->waitForPendingRead(card, kPromptly);
                }
                break;
            case CycleKind::CloseAtOnce:
            case CycleKind::Count:
                break;
        }
        good = CloseBounded() == 1 && good;
        if (!good) {
            ADD_FAILURE() << "cycle " << cycle << " went wrong";
        }
        return good;
    }
};

TEST_F(SoakTest, ManyPortLifetimesLeaveNothingBehind) {
    const CardFixture::Card card = InstallCard();
    // One cycle of each kind first: the card's own side (pipe instances,
    // its I/O events) settles once it has carried traffic both ways.
    std::size_t written = 0;
    constexpr int kWarmUpCycles = static_cast<int>(CycleKind::Count);
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) {
        ASSERT_TRUE(RunCycle(cycle, card, &written));
    }
    if (cards->supports(Capability::ThreadCounting)) {
        ASSERT_TRUE(cards->waitForLibraryThreads(kPromptly));
    }
    const Footprint before = TakeFootprint();

    for (int cycle = kWarmUpCycles; cycle < kWarmUpCycles + kSoakCycles; ++cycle) {
        ASSERT_TRUE(RunCycle(cycle, card, &written));
    }
    ExpectFootprint(before);
    EXPECT_EQ(inbox::OrderFaults(), std::vector<std::string>{});
}

}  // namespace
