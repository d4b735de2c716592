#include "port_io.h"

#include <cstring>

#include "rcv_reassembler.h"
#include "transport_state.h"

namespace {

// A driver may report more than it was asked for; it cannot have put more
// than that into the buffer.
int32_t ClampToRoom(DWORD count, int32_t room) {
    return count > static_cast<DWORD>(room) ? room : static_cast<int32_t>(count);
}

// Waits for the pending read or for a stop request. A stop request cancels
// the read (from this thread, the one that issued it, as CancelIo requires),
// and the read is collected either way, so that nothing lands in RcvBuffer
// once this thread has ended. Returns the read's count, which is 0 for a
// read that was cancelled before any byte arrived.
DWORD CollectPendingRead(PortContext& port) {
    const HANDLE wakers[] = {port.readSlot.hEvent, port.stopRequest};
    const DWORD woken = WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        CancelIo(port.device);
    }
    DWORD count = 0;
    while (!GetOverlappedResult(port.device, &port.readSlot, &count, TRUE) &&
           GetLastError() == ERROR_IO_INCOMPLETE) {
    }
    return count;
}

}  // namespace

bool StartRcvThread() {
    HANDLE thread = CreateThread(nullptr, 0, RcvThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}

DWORD WINAPI RcvThread(LPVOID /*unused*/) {
    for (;;) {
        PortContext* port = transportState.port;
        if (transportState.stopRcvThread.load() != 0 || port == nullptr) {
            break;
        }
        const int32_t landing = rcvLength;
        const int32_t room = RCV_BUFFER_SIZE - landing;
        if (room <= 0) {
            ParseRcvBuffer(port->device);
            continue;
        }

        DWORD count = 0;
        const BOOL completed = ReadFile(port->device, RcvBuffer + landing, static_cast<DWORD>(room),
                                        &count, &port->readSlot);
        const DWORD error = completed ? ERROR_SUCCESS : GetLastError();
        // Read once, right after the read was issued: this value governs it.
        const bool configured = transportState.portConfigured.load() != 0;

        if (completed) {
            // Unconfigured, a read that completes at once is dropped with
            // everything buffered before it.
            rcvLength = configured ? landing + ClampToRoom(count, room) : 0;
            ParseRcvBuffer(port->device);
        } else if (error == ERROR_IO_PENDING) {
            const int32_t received = ClampToRoom(CollectPendingRead(*port), room);
            if (configured) {
                rcvLength = landing + received;
            } else {
                // Unconfigured, a read that had to wait keeps its own bytes
                // and nothing older.
                std::memmove(RcvBuffer, RcvBuffer + landing, static_cast<std::size_t>(received));
                rcvLength = received;
            }
            ParseRcvBuffer(port->device);
        } else if (!configured) {
            rcvLength = 0;
        }
        // Any other failed read is retried at once, until a stop request.
    }
    SetEvent(transportState.rcvThreadDone);
    return 0;
}

uint32_t WritePort(const uint8_t* bytes, uint16_t count) {
    PortContext* port = transportState.port;
    if (port == nullptr || port->device == nullptr) {
        return 0;
    }
    DWORD written = 0;
    if (WriteFile(port->device, bytes, count, &written, &port->writeSlot)) {
        return written;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0;
    }
    while (!GetOverlappedResult(port->device, &port->writeSlot, &written, TRUE)) {
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            return 0;
        }
    }
    return written;
}
