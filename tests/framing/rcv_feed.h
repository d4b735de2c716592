// Plays the receive thread for the framing tests: bytes land in RcvBuffer at
// the fill level, as a read would leave them, and a pass runs.
#ifndef FRAMING_RCV_FEED_H
#define FRAMING_RCV_FEED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcmcia_transport.h"

namespace rcv_feed {

// The device value handed to every pass; handlers must see it unchanged.
HANDLE TestDevice();

// Empties RcvBuffer and fills its storage with a marker byte.
void ClearRcvBuffer();
std::size_t RoomLeft();

// As a completed read of count bytes (count <= RoomLeft()) followed by a pass.
// overReport is added to the fill level as a driver reporting more bytes than
// it was asked for would. False, and nothing done, when the bytes do not fit.
bool ReadThenParse(const uint8_t* bytes, std::size_t count, int32_t overReport = 0);
bool ReadThenParse(const std::vector<uint8_t>& bytes, int32_t overReport = 0);

// RcvBuffer[0, rcvLength): what the last pass left for the next read.
std::vector<uint8_t> Unconsumed();

}  // namespace rcv_feed

#endif  // FRAMING_RCV_FEED_H
