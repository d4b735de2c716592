// H4 frames as the controller sends them, for feeding the card, made by the
// HCI codec's H4 builder.
#ifndef PCMCIA_TESTS_WINDOWS_H4_FRAMES_H
#define PCMCIA_TESTS_WINDOWS_H4_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "h4_frame.h"

using Frame = hci::Frame;

inline Frame EventFrame(uint8_t code, const std::vector<uint8_t>& parameters) {
    return hci::H4Frame(hci::H4_EVENT, code, parameters);
}

inline Frame AclFrame(uint16_t handleAndFlags, const std::vector<uint8_t>& payload) {
    return hci::H4Frame(hci::H4_ACL, handleAndFlags, payload);
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& random, std::size_t count) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& value : bytes) {
        value = static_cast<uint8_t>(byte(random));
    }
    return bytes;
}

// Command Complete for HCI_Reset: the smallest packet a controller answers with.
inline Frame ResetComplete() { return EventFrame(0x0E, {0x01, 0x03, 0x0C, 0x00}); }

#endif  // PCMCIA_TESTS_WINDOWS_H4_FRAMES_H
