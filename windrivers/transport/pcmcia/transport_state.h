// The one process-wide state of the transport, zero when the library loads.
#ifndef PCMCIA_TRANSPORT_STATE_H
#define PCMCIA_TRANSPORT_STATE_H

#include <atomic>
#include <cstdint>

#include "pcmcia_transport.h"

struct PortContext;
struct RcvTap;

constexpr int32_t RCV_BUFFER_SIZE = 9216;

struct TransportState {
    // Set by OpenCommPort before the receive thread starts and cleared by
    // CloseCommPort only after that thread has ended and every send has
    // left; both hold openCloseLock while they change it.
    PortContext* port;
    // Written by the host's threads while the receive thread reads them.
    std::atomic<int32_t> portConfigured;
    std::atomic<int32_t> stopRcvThread;
    std::atomic<AddRcvDataProc> addRcvData;
    std::atomic<HandleRcvDataProc> handleRcvData;
    // Signalled by the receive thread as its very last act.
    HANDLE rcvThreadDone;
    // Null unless a capture is on. Set before the receive thread starts and
    // cleared after it has ended, so that thread reads it without a lock.
    const RcvTap* rcvTap;
    // Taken by OpenCommPort and CloseCommPort (port_access.h).
    std::atomic<int32_t> openCloseLock;
    // Whether sends are admitted, and how many are inside (port_access.h).
    std::atomic<int32_t> sendGate;
};

extern TransportState transportState;

// Received bytes not yet consumed: bytes 0 .. rcvLength - 1. Only the receive
// thread touches them while a port is open.
extern uint8_t RcvBuffer[RCV_BUFFER_SIZE];
extern int32_t rcvLength;

#endif  // PCMCIA_TRANSPORT_STATE_H
