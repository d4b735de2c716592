#include "h4_builders.h"

#include <algorithm>

namespace h4 {
namespace {

void AppendPattern(Bytes& bytes, std::size_t count, uint8_t seed) {
    for (std::size_t k = 0; k < count; ++k) {
        bytes.push_back(static_cast<uint8_t>(seed + k * 31 + (k >> 8)));
    }
}

void AppendLittleEndian16(Bytes& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

Bytes Event(uint8_t code, uint8_t parameterLength, uint8_t seed) {
    Bytes bytes{EVENT_INDICATOR, code, parameterLength};
    AppendPattern(bytes, parameterLength, seed);
    return bytes;
}

Bytes Sco(uint16_t handle, uint8_t payloadLength, uint8_t seed) {
    Bytes bytes{SCO_INDICATOR};
    AppendLittleEndian16(bytes, handle);
    bytes.push_back(payloadLength);
    AppendPattern(bytes, payloadLength, seed);
    return bytes;
}

Bytes AclHeader(uint16_t handle, uint16_t announcedLength) {
    Bytes bytes{ACL_INDICATOR};
    AppendLittleEndian16(bytes, handle);
    AppendLittleEndian16(bytes, announcedLength);
    return bytes;
}

Bytes Acl(uint16_t handle, uint16_t payloadLength, uint8_t seed) {
    Bytes bytes = AclHeader(handle, payloadLength);
    AppendPattern(bytes, payloadLength, seed);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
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
