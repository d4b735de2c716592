// What the Windows client streams (the named pipe, the TCP socket) share:
// each receive and send is overlapped, on its own event, and waited for
// together with the stream's shutdown event, so that ShutDown from another
// thread ends it. Windows XP cannot cancel another thread's I/O: the thread
// that started it cancels it when the shutdown ends its wait.
#ifndef HCI_BRIDGE_STREAM_EVENTS_WINDOWS_H
#define HCI_BRIDGE_STREAM_EVENTS_WINDOWS_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// A stream's events: shutDown, readDone and writeDone, all manual-reset.
struct StreamEvents {
    HANDLE shutDown = nullptr;
    HANDLE readDone = nullptr;
    HANDLE writeDone = nullptr;
};

// All three made, or false with none left open.
bool MakeStreamEvents(StreamEvents* events);
void CloseStreamEvents(const StreamEvents& events);
bool IsShutDown(const StreamEvents& events);
// After an I/O on handle pended with done as its event: waits for it or
// for the shutdown, which cancels this thread's I/O on handle. The I/O is
// collected by the caller either way.
void WaitOrCancel(HANDLE handle, HANDLE done, const StreamEvents& events);

// The most one transfer is asked to move.
DWORD Piece(std::size_t count);
// One send of up to size bytes: true with what it took, false if it failed.
using SendPiece = std::function<bool(uint8_t* bytes, DWORD size, DWORD* sent)>;
// Every byte, in pieces; false once a piece fails or takes nothing.
bool SendInPieces(const uint8_t* bytes, std::size_t count, const SendPiece& send);

#endif  // HCI_BRIDGE_STREAM_EVENTS_WINDOWS_H
