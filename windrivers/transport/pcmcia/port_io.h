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
    // card does not keep the receive thread alive, nor a write the card
    // does not take its sender.
    HANDLE stopRequest;
};

// Consecutive reads that fail at once or bring nothing are retried after
// a pause that starts here and doubles up to the cap; the first retry
// takes none.
constexpr DWORD FIRST_RETRY_PAUSE_MS = 4;
constexpr DWORD MAX_RETRY_PAUSE_MS = 100;

// Starts RcvThread without keeping its handle: the thread's end is seen
// only through rcvThreadDone. The thread holds a reference to the library
// module for its whole life. Returns whether the thread was created (and
// releases the reference when it was not).
bool StartRcvThread();

// Reads the card into RcvBuffer and parses after each read until
// stopRcvThread is set, then signals rcvThreadDone and ends with
// FreeLibraryAndExitThread on library, the module reference it was given.
DWORD WINAPI RcvThread(LPVOID library);

// Writes count bytes with the write slot and waits for the driver to
// complete them, or for a stop request, which cancels the write. Returns
// the count the driver reports, 0 on failure (a cancelled write included)
// or when no port is open; error, when given, says why it failed
// (ERROR_SUCCESS when it did not).
uint32_t WritePort(const uint8_t* bytes, uint16_t count, DWORD* error = nullptr);

#endif  // PCMCIA_PORT_IO_H
