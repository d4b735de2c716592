// Random streams, cut into random reads, against what the stream plainly
// holds. Each seed gives one stream and one way of cutting it; a failure
// names its seed, and FRAMING_SEED=<seed> runs just that one again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "expect_packets.h"
#include "framing_fixture.h"
#include "h4_builders.h"
#include "h4_stream_model.h"
#include "transport_state.h"

namespace {

using h4::Bytes;

// The tests start at 1000, 2000 and 3000, so with 64 seeds each their ranges do not overlap.
constexpr uint32_t SEED_COUNT = 64;

// Draws from the engine with a plain modulo instead of the library's distributions, whose results
// may differ between implementations. The slight bias towards low values does not matter here.
class Rng {
  public:
    explicit Rng(uint32_t seed) : engine_(seed) {}
    // 0 .. bound - 1; bound > 0.
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
    // Both ends are included. low must not exceed high, and the range must not span all 32-bit
    // values, or the bound passed on would wrap to 0.
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
    bool Percent(uint32_t chance) { return Below(100) < chance; }
    uint8_t Byte() { return static_cast<uint8_t>(engine_()); }
    // A byte that begins no packet.
    uint8_t NonIndicator() {
        const uint8_t byte = Byte();
        // Moves 2, 3 and 4 to 5, 6 and 7, clear of the indicators, without drawing again. 0x01
        // passes through, as it begins no packet for the receiver.
        return byte >= 0x02 && byte <= 0x04 ? static_cast<uint8_t>(byte + 3) : byte;
    }

  private:
    std::mt19937 engine_;
};

// Picks events, SCO and ACL equally often and leans towards the edges: one event in five has the
// full 255 parameters, and ACL payloads are often empty or within 15 bytes of the maximum. Header
// fields take any value, so indicator bytes also turn up inside packets, where they must not be
// taken as a start.
Bytes RandomPacket(Rng& rng) {
    const uint8_t seed = rng.Byte();
    switch (rng.Below(3)) {
        case 0:
            return h4::Event(rng.Byte(),
                             static_cast<uint8_t>(rng.Percent(20) ? 255 : rng.Below(40)), seed);
        case 1:
            return h4::Sco(static_cast<uint16_t>(rng.Below(0x10000)), rng.Byte(), seed);
        default: {
            uint16_t payload;
            switch (rng.Below(5)) {
                case 0:
                    payload = 0;
                    break;
                case 1:
                    payload = static_cast<uint16_t>(rng.Between(4590, h4::MAX_ACL_PAYLOAD));
                    break;
                case 2:
                    payload = 1021;
                    break;
                default:
                    payload = static_cast<uint16_t>(rng.Below(1100));
                    break;
            }
            return h4::Acl(static_cast<uint16_t>(rng.Below(0x10000)), payload, seed);
        }
    }
}

// packets and leftOver are the expected outcome of feeding stream, before any allocation failures
// are taken into account.
struct GeneratedStream {
    Bytes stream;
    std::vector<Bytes> packets;
    Bytes leftOver;
};

void Append(Bytes& stream, const Bytes& more) {
    stream.insert(stream.end(), more.begin(), more.end());
}

// Packets apart from noise that cannot be mistaken for a packet: bytes that
// are no indicator, and overlong ACL headers made of such bytes. What the
// host must receive is known by construction.
GeneratedStream StreamOfKnownPackets(Rng& rng) {
    GeneratedStream made;
    const std::size_t size = rng.Between(20000, 70000);
    while (made.stream.size() < size) {
        const uint32_t pick = rng.Below(10);
        if (pick < 7) {
            const Bytes packet = RandomPacket(rng);
            made.packets.push_back(packet);
            Append(made.stream, packet);
        } else if (pick < 9) {
            for (uint32_t n = rng.Between(1, 20); n > 0; --n) {
                made.stream.push_back(rng.NonIndicator());
            }
        } else {
            // A high byte of 0x12 or more makes the length at least 0x1200, or 4608, above the
            // limit of 4604 whatever the low byte is. It is no indicator either, so after the
            // first byte is rejected the other four are plain noise.
            const uint8_t high = static_cast<uint8_t>(rng.Between(0x12, 0xFF));
            Append(made.stream, {h4::ACL_INDICATOR, rng.NonIndicator(), rng.NonIndicator(),
                                 rng.NonIndicator(), high});
        }
    }
    if (rng.Percent(60)) {
        const Bytes cut = RandomPacket(rng);
        // Keeps at least the indicator and drops at least one byte, so the tail is neither empty
        // nor complete. The shortest packet has 3 bytes, which leaves a valid range of 1 to 2.
        made.leftOver = h4::Slice(cut, 0, rng.Between(1, static_cast<uint32_t>(cut.size() - 1)));
        Append(made.stream, made.leftOver);
    }
    return made;
}

// Packets among bytes of any value, indicators included: what the host must
// receive is what a plain reading of the whole stream finds.
GeneratedStream StreamWithAnyNoise(Rng& rng) {
    GeneratedStream made;
    const std::size_t size = rng.Between(20000, 70000);
    while (made.stream.size() < size) {
        if (rng.Percent(60)) {
            Append(made.stream, RandomPacket(rng));
        } else {
            for (uint32_t n = rng.Between(1, 12); n > 0; --n) {
                made.stream.push_back(rng.Percent(30) ? static_cast<uint8_t>(rng.Between(2, 4))
                                                      : rng.Byte());
            }
        }
    }
    const h4::StreamReading reading = h4::ReadWholeStream(made.stream);
    made.packets = reading.packets;
    made.leftOver = h4::Slice(made.stream, reading.leftoverFrom, made.stream.size());
    return made;
}

// Mixes tiny reads that cut headers, reads that fill the buffer, and sizes between. room must be
// above 0. The small sizes ignore room, so they count on a pass leaving at least 600 bytes free.
std::size_t NextReadSize(Rng& rng, std::size_t room) {
    switch (rng.Below(10)) {
        case 0:
        case 1:
        case 2:
            return rng.Between(1, 8);
        case 3:
            return rng.Between(1, 600);
        case 4:
        case 5:
            return room;  // the driver fills the buffer
        default:
            return rng.Between(1, static_cast<uint32_t>(room));
    }
}

// Some allocations fail; their packets are dropped alone.
std::vector<int> PickFailingAllocations(Rng& rng, std::vector<Bytes>& expected) {
    std::vector<int> failing;
    std::vector<Bytes> kept;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (rng.Percent(4)) {
            failing.push_back(static_cast<int>(k));
        } else {
            kept.push_back(expected[k]);
        }
    }
    expected = kept;
    return failing;
}

using StreamMaker = GeneratedStream (*)(Rng&);

class ReassemblerProperty : public FramingTest {
  protected:
    // Resets heap, host and buffer itself, since many seeds run within one test. The failures are
    // set after the heap is installed, which clears them. The stream is drawn before the failures
    // and read sizes, so changing how those are drawn leaves a seed's stream alone.
    void RunSeed(uint32_t seed, StreamMaker makeStream) {
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     " (rerun with FRAMING_SEED=" + std::to_string(seed) + ")");
        test_heap::Install();
        recording_host::Install(recording_host::Handlers::Both);
        rcv_feed::ClearRcvBuffer();

        Rng rng(seed);
        const GeneratedStream made = makeStream(rng);
        std::vector<Bytes> expected = made.packets;
        test_heap::FailAllocations(PickFailingAllocations(rng, expected));

        std::size_t fed = 0;
        while (fed < made.stream.size()) {
            const std::size_t room = rcv_feed::RoomLeft();
            // Also protects the draw below, which would divide by zero with no room.
            ASSERT_GT(room, 0u) << "no room after " << fed << " bytes";
            std::size_t count = NextReadSize(rng, room);
            if (count > made.stream.size() - fed) {
                count = made.stream.size() - fed;
            }
            ASSERT_TRUE(rcv_feed::ReadThenParse(made.stream.data() + fed, count));
            fed += count;
            // At most one incomplete packet is left, at the front.
            ASSERT_GE(rcvLength, 0);
            // The largest packet is 4609 bytes, so an incomplete one is at most 4608; more would
            // mean that a complete packet or noise was left behind.
            ASSERT_LE(rcvLength, 4608) << "after " << fed << " bytes";
            // Looked at only when something is left, as an empty buffer still holds old bytes.
            // What is kept must start with an indicator, or noise was not dropped.
            if (rcvLength > 0) {
                ASSERT_GE(RcvBuffer[0], 0x02);
                ASSERT_LE(RcvBuffer[0], 0x04);
            }
        }

        ASSERT_TRUE(SamePackets(recording_host::DeliveredData(), expected));
        ASSERT_TRUE(SamePackets({rcv_feed::Unconsumed()}, {made.leftOver})) << "left in RcvBuffer";
        for (const recording_host::DeliveredRecord& record : recording_host::Delivered()) {
            ASSERT_EQ(record.blockSize, std::size_t{record.length} + 6);
            ASSERT_EQ(record.offset, 0);
            ASSERT_EQ(record.handleCallsAfter, 1);
            ASSERT_EQ(record.device, rcv_feed::TestDevice());
        }
        ASSERT_EQ(test_heap::LiveBlocks(), 0);
        ASSERT_EQ(test_heap::BadReleases(), 0);
    }

    // A chosen seed replaces the whole range but keeps the calling test's stream maker, so both
    // property tests run it, each with its own kind of stream. A fatal failure only returns from
    // RunSeed, so the loop checks for it and stops at the first failing seed.
    void RunSeeds(uint32_t firstSeed, StreamMaker makeStream) {
        if (const char* chosen = std::getenv("FRAMING_SEED")) {
            RunSeed(static_cast<uint32_t>(std::strtoul(chosen, nullptr, 10)), makeStream);
            return;
        }
        for (uint32_t seed = firstSeed; seed < firstSeed + SEED_COUNT && !HasFatalFailure();
             ++seed) {
            RunSeed(seed, makeStream);
        }
    }
};

TEST_F(ReassemblerProperty, KnownPacketsAmongHarmlessNoiseAreAllDelivered) {
    RunSeeds(1000, StreamOfKnownPackets);
}

TEST_F(ReassemblerProperty, AnyStreamYieldsWhatAPlainReadingFinds) {
    RunSeeds(2000, StreamWithAnyNoise);
}

// The reference reading must itself be right for the property above to mean
// anything: on streams whose packets are known, it finds exactly those.
TEST(WholeStreamReading, FindsTheKnownPackets) {
    for (uint32_t seed = 3000; seed < 3000 + SEED_COUNT; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        const GeneratedStream made = StreamOfKnownPackets(rng);
        const h4::StreamReading reading = h4::ReadWholeStream(made.stream);
        ASSERT_TRUE(SamePackets(reading.packets, made.packets));
        // Comparing lengths is enough: both leftovers are the end of the same stream, so equal
        // lengths mean equal bytes.
        ASSERT_EQ(made.stream.size() - reading.leftoverFrom, made.leftOver.size());
    }
}

}  // namespace
