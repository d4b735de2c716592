// What the reassembler tells a capture, when one is on: every packet it
// hands over and everything it consumes without handing it over. No
// platform calls; the capture supplies the functions.
#ifndef PCMCIA_RCV_TAP_H
#define PCMCIA_RCV_TAP_H

#include <cstdint>

#include "pcmcia_transport.h"

enum class RcvDrop {
    NoHandler,  // a handler was not registered
    NoRecord,   // the heap refused the packet's record
};

struct RcvTap {
    // A whole packet, indicator first, about to go to the host.
    void (*delivered)(const uint8_t* packet, int32_t length);
    // A whole packet that was consumed without going to the host.
    void (*dropped)(const uint8_t* packet, int32_t length, RcvDrop why);
    // A run of bytes that begin no packet.
    void (*skipped)(const uint8_t* bytes, int32_t count);
    // A header that announces a body longer than any accepted: its
    // indicator byte is skipped. header holds the known header bytes.
    void (*rejected)(const uint8_t* header, int32_t headerLength, int32_t bodyLength);
    // Null, or a whole pass over RcvBuffer[0 .. filled) that does what the
    // reassembler's own does, telling the tap inline (rcv_pass.h): one call
    // per read instead of one per packet. Returns the bytes consumed.
    int32_t (*pass)(HANDLE device, int32_t filled);
};

#endif  // PCMCIA_RCV_TAP_H
