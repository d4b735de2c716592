// Cuts the card's H4 byte stream in RcvBuffer into HCI packets and hands each
// to the host. No platform calls: the receive thread fills the buffer and
// calls the pass.
#ifndef PCMCIA_RCV_REASSEMBLER_H
#define PCMCIA_RCV_REASSEMBLER_H

#include <cstdint>

#include "pcmcia_transport.h"
#include "transport_state.h"

// The largest accepted body (everything after the indicator byte). Only ACL
// headers can announce more; they are skipped.
constexpr int32_t MAX_PACKET_BODY = RCV_BUFFER_SIZE / 2;

// One pass over RcvBuffer[0 .. rcvLength): delivers every complete packet in
// stream order as addRcvData(device, record) then handleRcvData(device),
// skips bytes that begin no packet, and moves an incomplete tail to the
// front of the buffer.
void ParseRcvBuffer(HANDLE device);

#endif  // PCMCIA_RCV_REASSEMBLER_H
