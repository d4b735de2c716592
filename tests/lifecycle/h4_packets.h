// H4 frames as a controller sends them, for feeding to a card, made by the
// HCI codec's H4 builder.
#ifndef PCMCIA_TESTS_H4_PACKETS_H
#define PCMCIA_TESTS_H4_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "h4_frame.h"

namespace h4 {

using Bytes = std::vector<uint8_t>;

inline Bytes Event(uint8_t code, const Bytes& parameters) {
    return hci::H4Frame(hci::H4_EVENT, code, parameters);
}

inline Bytes Acl(uint16_t handleAndFlags, const Bytes& payload) {
    return hci::H4Frame(hci::H4_ACL, handleAndFlags, payload);
}

inline Bytes Sco(uint16_t handle, const Bytes& payload) {
    return hci::H4Frame(hci::H4_SCO, handle, payload);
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
