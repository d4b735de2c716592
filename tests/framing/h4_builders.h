// Byte strings of H4 packets as a controller sends them, for the framing
// tests, the fuzz target and the benchmark, made by the HCI codec's H4
// builder. Payload bytes follow a pattern that depends on the seed, so a
// mixed-up or damaged packet shows.
#ifndef FRAMING_H4_BUILDERS_H
#define FRAMING_H4_BUILDERS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "h4_frame.h"

namespace h4 {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ACL_INDICATOR = hci::H4_ACL.indicator;
constexpr uint8_t SCO_INDICATOR = hci::H4_SCO.indicator;
constexpr uint8_t EVENT_INDICATOR = hci::H4_EVENT.indicator;
// The longest ACL payload the transport accepts: a body of 4608 bytes.
constexpr uint16_t MAX_ACL_PAYLOAD = 4604;

Bytes Event(uint8_t code, uint8_t parameterLength, uint8_t seed = 0);
Bytes Sco(uint16_t handle, uint8_t payloadLength, uint8_t seed = 0);
Bytes Acl(uint16_t handle, uint16_t payloadLength, uint8_t seed = 0);
// Only the 5 header bytes of an ACL packet announcing that payload length.
Bytes AclHeader(uint16_t handle, uint16_t announcedLength);

Bytes Concat(std::initializer_list<Bytes> parts);
// Bytes [from, from + count) of a packet, clipped to its end.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count);
Bytes Repeat(const Bytes& bytes, std::size_t times);

}  // namespace h4

#endif  // FRAMING_H4_BUILDERS_H
