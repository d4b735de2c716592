// H4 frames as the controller sends them, for feeding the card.
#ifndef PCMCIA_TESTS_WINDOWS_H4_FRAMES_H
#define PCMCIA_TESTS_WINDOWS_H4_FRAMES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

using Frame = std::vector<uint8_t>;

// Event: indicator 0x04, event code, parameter length, parameters.
inline Frame EventFrame(uint8_t code, const std::vector<uint8_t>& parameters) {
    Frame frame(3 + parameters.size());
    frame[0] = 0x04;
    frame[1] = code;
    frame[2] = static_cast<uint8_t>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), frame.begin() + 3);
    return frame;
}

// ACL data: indicator 0x02, handle and flags (little-endian), data total
// length (little-endian), payload.
inline Frame AclFrame(uint16_t handleAndFlags, const std::vector<uint8_t>& payload) {
    const auto length = static_cast<uint16_t>(payload.size());
    Frame frame(5 + payload.size());
    frame[0] = 0x02;
    frame[1] = static_cast<uint8_t>(handleAndFlags);
    frame[2] = static_cast<uint8_t>(handleAndFlags >> 8);
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = static_cast<uint8_t>(length >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 5);
    return frame;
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
