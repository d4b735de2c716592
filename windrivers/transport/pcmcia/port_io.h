// The open port: its context, the receive thread and the blocking write.
#ifndef PCMCIA_PORT_IO_H
#define PCMCIA_PORT_IO_H

#include <cstdint>

#include "platform.h"

// One per open port, from the shared heap, zero-filled before use.
struct PortContext {
    HANDLE device;         // the card, opened for overlapped I/O
    OVERLAPPED writeSlot;  // WritePort's only; manual-reset event
    OVERLAPPED readSlot;   // RcvThread's only; manual-reset event
    // Manual-reset; CloseCommPort sets it so that a read pending on a silent
    // card does not keep the receive thread alive.
    HANDLE stopRequest;
};

// Starts RcvThread without keeping its handle: the thread's end is seen
// only through rcvThreadDone. Returns whether the thread was created.
bool StartRcvThread();

// Reads the card into RcvBuffer and parses after each read until
// stopRcvThread is set, then signals rcvThreadDone.
DWORD WINAPI RcvThread(LPVOID unused);

// Writes count bytes with the write slot and waits for the driver to
// complete them. Returns the count the driver reports, 0 on failure or
// when no port is open.
uint32_t WritePort(const uint8_t* bytes, uint16_t count);

#endif  // PCMCIA_PORT_IO_H
