#include "bench_streams.h"

#include <functional>
#include <random>

#include "h4_builders.h"
#include "transport_state.h"

namespace {

using PacketMaker = std::function<h4::Bytes(std::mt19937&)>;

uint32_t Between(std::mt19937& rng, uint32_t low, uint32_t high) {
    return low + static_cast<uint32_t>(rng() % (high - low + 1));
}

// A driver hands over any amount up to the room left; the room is the
// buffer less the incomplete packet kept from the last read.
std::vector<std::size_t> RandomReads(const BenchStream& stream, std::mt19937& rng) {
    std::vector<std::size_t> reads;
    std::size_t fed = 0;
    std::size_t complete = 0;  // end of the last packet wholly fed
    std::size_t packet = 0;
    while (fed < stream.bytes.size()) {
        const std::size_t room = RCV_BUFFER_SIZE - (fed - complete);
        std::size_t count = Between(rng, 1, static_cast<uint32_t>(room));
        if (count > stream.bytes.size() - fed) {
            count = stream.bytes.size() - fed;
        }
        reads.push_back(count);
        fed += count;
        while (packet < stream.packetSizes.size() && complete + stream.packetSizes[packet] <= fed) {
            complete += stream.packetSizes[packet++];
        }
    }
    return reads;
}

BenchStream MakeStream(const char* name, std::size_t totalBytes, uint32_t seed,
                       const PacketMaker& makePacket) {
    BenchStream stream;
    stream.name = name;
    std::mt19937 rng(seed);
    while (stream.bytes.size() < totalBytes) {
        const h4::Bytes packet = makePacket(rng);
        stream.packetSizes.push_back(packet.size());
        stream.bytes.insert(stream.bytes.end(), packet.begin(), packet.end());
    }
    stream.readSizes = RandomReads(stream, rng);
    return stream;
}

// By packet count: bulk ACL data and the flow-control events it brings,
// short ACL signalling, a voice channel and assorted events.
h4::Bytes BusyLinkPacket(std::mt19937& rng) {
    const uint32_t pick = Between(rng, 0, 99);
    const uint8_t seed = static_cast<uint8_t>(rng());
    if (pick < 40) {
        return h4::Acl(0x2001, 1021, seed);
    }
    if (pick < 55) {
        return h4::Acl(0x2002, static_cast<uint16_t>(Between(rng, 8, 339)), seed);
    }
    if (pick < 80) {
        return h4::Event(0x13, 5, seed);  // Number Of Completed Packets
    }
    if (pick < 90) {
        return h4::Sco(0x0003, 60, seed);
    }
    return h4::Event(static_cast<uint8_t>(Between(rng, 1, 0x3E)),
                     static_cast<uint8_t>(Between(rng, 2, 60)), seed);
}

}  // namespace

std::vector<BenchStream> MakeBenchStreams(std::size_t totalBytes) {
    std::vector<BenchStream> streams;
    streams.push_back(MakeStream("largest_acl", totalBytes, 1, [](std::mt19937& rng) {
        return h4::Acl(0x0001, h4::MAX_ACL_PAYLOAD, static_cast<uint8_t>(rng()));
    }));
    streams.push_back(MakeStream("acl_1021", totalBytes, 2, [](std::mt19937& rng) {
        return h4::Acl(0x0001, 1021, static_cast<uint8_t>(rng()));
    }));
    streams.push_back(MakeStream("event_7", totalBytes, 3, [](std::mt19937& rng) {
        return h4::Event(0x0E, 4, static_cast<uint8_t>(rng()));
    }));
    streams.push_back(MakeStream("busy_link_mix", totalBytes, 4, BusyLinkPacket));
    return streams;
}
