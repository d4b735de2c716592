// H4 frames as a controller sends them, for feeding to a card.
#ifndef PCMCIA_TESTS_H4_PACKETS_H
#define PCMCIA_TESTS_H4_PACKETS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace h4 {

using Bytes = std::vector<uint8_t>;

// The header bytes, then the body, in a vector sized once.
inline Bytes Frame(std::initializer_list<uint8_t> header, const Bytes& body) {
    Bytes frame(header.size() + body.size());
    std::copy(header.begin(), header.end(), frame.begin());
    std::copy(body.begin(), body.end(), frame.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return frame;
}

inline Bytes Event(uint8_t code, const Bytes& parameters) {
    return Frame({0x04, code, static_cast<uint8_t>(parameters.size())}, parameters);
}

inline Bytes Acl(uint16_t handleAndFlags, const Bytes& payload) {
    return Frame(
        {0x02, static_cast<uint8_t>(handleAndFlags), static_cast<uint8_t>(handleAndFlags >> 8),
         static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)},
        payload);
}

inline Bytes Sco(uint16_t handle, const Bytes& payload) {
    return Frame({0x03, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                  static_cast<uint8_t>(payload.size())},
                 payload);
}

// count bytes counting up from first; start above 0x04 to stay clear of
// the indicators.
inline Bytes Run(uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Bytes [from, to) of a frame.
inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// HCI Command Complete for Reset: the event most hosts see first.
inline Bytes ResetComplete() { return {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}; }

}  // namespace h4

#endif  // PCMCIA_TESTS_H4_PACKETS_H
