// Cuts the card's H4 byte stream in RcvBuffer into HCI packets and hands each
// to the host. No platform calls: the receive thread fills the buffer and
// calls the pass.
#ifndef PCMCIA_RCV_REASSEMBLER_H
#define PCMCIA_RCV_REASSEMBLER_H

#include <cstdint>

#include "pcmcia_transport.h"
#include "transport_state.h"

// The largest accepted body (everything after the indicator byte). Only an
// ACL header can announce more: its indicator byte is then skipped, and the
// search for the next packet goes on at the byte after it.
constexpr int32_t MAX_PACKET_BODY = RCV_BUFFER_SIZE / 2;

// One pass over RcvBuffer[0 .. rcvLength): delivers every complete packet in
// stream order as addRcvData(device, record) then handleRcvData(device),
// skips bytes that begin no packet it takes (ACL data, SCO data, events;
// a command's or an ISO frame's indicator is skipped like any other byte),
// and keeps an incomplete tail at the front of the buffer for the next read.
void ParseRcvBuffer(HANDLE device);

#endif  // PCMCIA_RCV_REASSEMBLER_H
