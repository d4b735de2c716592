/*
 * Builds a payload that depends only on sequence number and size, so the expected echo can be made
 * again for comparison. An L2CAP header comes first if it fits, then pseudo-random bytes.
 */
#include "echo_payload.h"

#include "hci_codec.h"

namespace {

constexpr uint16_t L2CAP_HEADER_SIZE = 4;
constexpr uint16_t ECHO_CHANNEL_ID = 0x0040;  // the first dynamic channel

}  // namespace

EchoPayload MakeEchoPayload(uint64_t sequence, std::size_t size) {
    EchoPayload payload;
    payload.bytes.resize(size);
    std::size_t at = 0;
    if (size >= L2CAP_HEADER_SIZE) {
        const std::size_t body = size - L2CAP_HEADER_SIZE;
        // The length leaves out the header: size 100 gives 60 00, then 40 00 for the channel.
        payload.bytes[0] = static_cast<uint8_t>(body & 0xff);
        payload.bytes[1] = static_cast<uint8_t>(body >> 8);
        payload.bytes[2] = static_cast<uint8_t>(ECHO_CHANNEL_ID & 0xff);
        payload.bytes[3] = static_cast<uint8_t>(ECHO_CHANNEL_ID >> 8);
        payload.boundary = hci::ACL_FIRST_FLUSHABLE;
        at = L2CAP_HEADER_SIZE;
    } else {
        payload.boundary = hci::ACL_CONTINUING;
    }
    // xorshift32, seeded from the sequence number (never zero).
    uint32_t state = static_cast<uint32_t>(sequence * 2654435761u) ^ 0x9e3779b9u;
    // Xorshift never leaves zero, so every byte would be zero.
    if (state == 0) {
        state = 1;
    }
    for (; at < size; ++at) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        payload.bytes[at] = static_cast<uint8_t>(state >> 24);
    }
    return payload;
}
