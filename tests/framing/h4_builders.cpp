/*
 * Builds H4 packets as byte vectors, and joins, cuts and repeats them. The packet functions differ
 * in the kind they pass on; Pattern supplies the payload, and the hci functions put the header
 * together.
 */
#include "h4_builders.h"

#include <algorithm>

namespace h4 {
namespace {

Bytes Pattern(std::size_t count, uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t k = 0; k < count; ++k) {
        // seed + k * 31 alone would repeat every 256 bytes; k >> 8 shifts each further block by
        // one. With seed 0, byte 1 is 31 and byte 257 is 32.
        bytes[k] = static_cast<uint8_t>(seed + k * 31 + (k >> 8));
    }
    return bytes;
}

}  // namespace

Bytes Event(uint8_t code, uint8_t parameterLength, uint8_t seed) {
    return hci::H4Frame(hci::H4_EVENT, code, Pattern(parameterLength, seed));
}

Bytes Sco(uint16_t handle, uint8_t payloadLength, uint8_t seed) {
    return hci::H4Frame(hci::H4_SCO, handle, Pattern(payloadLength, seed));
}

Bytes AclHeader(uint16_t handle, uint16_t announcedLength) {
    return hci::H4Header(hci::H4_ACL, handle, announcedLength);
}

Bytes Acl(uint16_t handle, uint16_t payloadLength, uint8_t seed) {
    return hci::H4Frame(hci::H4_ACL, handle, Pattern(payloadLength, seed));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    // Clipping from first keeps both ends inside the vector: of 10 bytes, from 8 with count 5
    // gives the last two, and from 12 gives none.
    const std::size_t begin = std::min(from, bytes.size());
    const std::size_t end = std::min(bytes.size(), begin + count);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes Repeat(const Bytes& bytes, std::size_t times) {
    Bytes repeated;
    repeated.reserve(bytes.size() * times);
    for (std::size_t k = 0; k < times; ++k) {
        repeated.insert(repeated.end(), bytes.begin(), bytes.end());
    }
    return repeated;
}

}  // namespace h4
