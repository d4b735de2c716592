// Making packet records and finding their data.
#ifndef PCMCIA_PACKET_BUFFER_H
#define PCMCIA_PACKET_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "pcmcia_transport.h"

// A record the transport makes is length + 6 bytes long: the header, the data
// and two bytes past the data that belong to the record but are never set.
constexpr std::size_t PACKET_BUFFER_SLACK = 2;

// length + 6 bytes from the shared heap with length set and offset 0, the data
// not yet written; null, with nothing set, when the heap refuses.
PacketBuffer* NewPacketBuffer(uint16_t dataLength);

// The length data bytes of any record start at byte 4 + offset.
inline uint8_t* PacketData(PacketBuffer* record) { return PACKET_BUFFER_DATA(record); }
inline const uint8_t* PacketData(const PacketBuffer* record) { return PACKET_BUFFER_DATA(record); }

#endif  // PCMCIA_PACKET_BUFFER_H
