/*
 * Builds the benchmark's streams in memory: ACL frames with a counting payload, and one fixed
 * event repeated. BenchStreams gives each its packet count, which must match the packets in the
 * bytes, since the counting handlers end a run at that number.
 */
#include "h4_streams.h"

namespace {

constexpr std::size_t ACL_PAYLOAD = 1021;  // a 3-DH5 baseband packet's payload
constexpr std::size_t ACL_PACKETS = 2048;
constexpr std::size_t SHORT_BURST = 256;
constexpr std::size_t LONG_BURST = 8192;

}  // namespace

std::vector<uint8_t> AclStream(std::size_t payload, std::size_t count) {
    std::vector<uint8_t> stream;
    stream.reserve((5 + payload) * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The length goes low byte first and must fit 16 bits: 1021 is 0x03fd, sent as fd 03.
        const uint8_t header[] = {0x02, 0x2a, 0x20, static_cast<uint8_t>(payload & 0xff),
                                  static_cast<uint8_t>(payload >> 8)};
        stream.insert(stream.end(), header, header + sizeof header);
        for (std::size_t b = 0; b < payload; ++b) {
            // Wraps at 256. Packet 0 starts at 0 and packet 1 at 1, so neighbouring payloads
            // differ.
            stream.push_back(static_cast<uint8_t>(i + b));
        }
    }
    return stream;
}

std::vector<uint8_t> EventStream(std::size_t count) {
    // Command Complete for Reset: the 7-byte event a controller sends most.
    const uint8_t event[] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
    std::vector<uint8_t> stream;
    stream.reserve(sizeof event * count);
    for (std::size_t i = 0; i < count; ++i) {
        stream.insert(stream.end(), event, event + sizeof event);
    }
    return stream;
}

std::vector<BenchStream> BenchStreams() {
    return {
        {"ACL 2048 x 1021 B", AclStream(ACL_PAYLOAD, ACL_PACKETS), ACL_PACKETS, 0.9},
        {"256 events of 7 B", EventStream(SHORT_BURST), SHORT_BURST, 0.75},
        {"8192 events of 7 B", EventStream(LONG_BURST), LONG_BURST, 0.9},
    };
}
