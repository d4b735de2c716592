#include "port_io.h"

#include <cstring>

#include "capture/capture.h"
#include "rcv_reassembler.h"
#include "transport_state.h"

namespace {

// A driver may report more than it was asked for; it cannot have put more
// than that into the buffer.
int32_t ClampToRoom(DWORD count, int32_t room) {
    return count > static_cast<DWORD>(room) ? room : static_cast<int32_t>(count);
}

// Waits for the pending read or for a stop request. A stop request (or a
// wait that failed) cancels the read, from this thread, the one that issued
// it, as CancelIo requires; the read is collected either way, so that
// nothing lands in RcvBuffer once this thread has ended. Returns the read's
// count, which is 0 for a read that was cancelled before any byte arrived.
DWORD CollectPendingRead(PortContext& port, DWORD& error) {
    const HANDLE wakers[] = {port.readSlot.hEvent, port.stopRequest};
    const DWORD woken = WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        CancelIo(port.device);
    }
    DWORD count = 0;
    error = ERROR_SUCCESS;
    while (!GetOverlappedResult(port.device, &port.readSlot, &count, TRUE)) {
        error = GetLastError();
        if (error != ERROR_IO_INCOMPLETE) {
            break;
        }
    }
    return count;
}

enum class ReadEnd {
    AtOnce,     // ReadFile completed the read itself
    AfterWait,  // the read pended and has been collected
    Failed,     // ReadFile failed: nothing was read
};

struct FinishedRead {
    ReadEnd end;
    // The configured flag right after ReadFile returned: it governs this read.
    bool configured;
    int32_t received;  // bytes the read put at the landing position
    DWORD error;       // why it failed, or why its wait ended; ERROR_SUCCESS if it did not
};

// One read into RcvBuffer at landing, for all the room there is, waited for
// when it pends.
FinishedRead ReadCard(PortContext& port, int32_t landing, int32_t room) {
    DWORD count = 0;
    const BOOL completed = ReadFile(port.device, RcvBuffer + landing, static_cast<DWORD>(room),
                                    &count, &port.readSlot);
    const DWORD error = completed ? ERROR_SUCCESS : GetLastError();
    const bool configured = transportState.portConfigured.load() != 0;
    if (completed) {
        return {ReadEnd::AtOnce, configured, ClampToRoom(count, room), ERROR_SUCCESS};
    }
    if (error == ERROR_IO_PENDING) {
        DWORD waitError = ERROR_SUCCESS;
        const int32_t received = ClampToRoom(CollectPendingRead(port, waitError), room);
        return {ReadEnd::AfterWait, configured, received, waitError};
    }
    return {ReadEnd::Failed, configured, 0, error};
}

// The fill level after a read that landed at landing. Configured, every
// byte is kept. Not configured, the host has not asked for data yet:
//
//   read ended   buffered before   the read's own bytes
//   at once      dropped           dropped
//   after wait   dropped           kept, moved to the front
//   failed       dropped           (none)
int32_t AccountRead(const FinishedRead& read, int32_t landing) {
    if (read.configured) {
        return landing + read.received;
    }
    if (read.end != ReadEnd::AfterWait) {
        return 0;
    }
    std::memmove(RcvBuffer, RcvBuffer + landing, static_cast<std::size_t>(read.received));
    return read.received;
}

// A card that fails every read at once (it was pulled out) or completes
// them at once with nothing must not be retried at full speed. The first
// retry is immediate; after that, each retry waits on the stop request a
// little longer, up to a cap. A read that brings bytes or pends starts the
// schedule over.
class RetryPacing {
  public:
    // The pause before the next read, in milliseconds; 0 for none.
    DWORD PauseAfter(const FinishedRead& read) {
        const bool fruitless =
            read.end == ReadEnd::Failed || (read.end == ReadEnd::AtOnce && read.received == 0);
        if (!fruitless) {
            nextPause_ = 0;
            return 0;
        }
        const DWORD pause = nextPause_;
        nextPause_ = pause == 0
                         ? FIRST_RETRY_PAUSE_MS
                         : (pause >= MAX_RETRY_PAUSE_MS / 2 ? MAX_RETRY_PAUSE_MS : pause * 2);
        return pause;
    }

  private:
    DWORD nextPause_ = 0;
};

// The thread's whole life but its last two acts.
void ReceiveUntilStopped() {
    RetryPacing pacing;
    for (;;) {
        PortContext* port = transportState.port;
        if (transportState.stopRcvThread.load() != 0 || port == nullptr) {
            return;
        }
        const int32_t landing = rcvLength;
        const int32_t room = RCV_BUFFER_SIZE - landing;
        if (room <= 0) {
            ParseRcvBuffer(port->device);
            continue;
        }

        const FinishedRead read = ReadCard(*port, landing, room);
        // A read cancelled by a stop request did not fail.
        CaptureReadEnded(read.error != ERROR_SUCCESS && read.error != ERROR_OPERATION_ABORTED,
                         read.error);
        const int32_t kept = AccountRead(read, landing);
        // Of what was buffered and what the read brought, the rest was
        // discarded for want of a configured port.
        CaptureUnconfiguredDrop(landing + read.received - kept);
        rcvLength = kept;
        if (read.end != ReadEnd::Failed) {
            ParseRcvBuffer(port->device);
        }
        const DWORD pause = pacing.PauseAfter(read);
        if (pause != 0) {
            // A stop request ends the pause at once.
            WaitForSingleObject(port->stopRequest, pause);
        }
    }
}

}  // namespace

bool StartRcvThread() {
    // The thread's own reference to this library: a host may unload it as
    // soon as CloseCommPort returns, which is while the thread still runs
    // its last instructions here.
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&RcvThread), &library)) {
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, RcvThread, library, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(library);
        return false;
    }
    CloseHandle(thread);
    return true;
}

DWORD WINAPI RcvThread(LPVOID library) {
    ReceiveUntilStopped();
    SetEvent(transportState.rcvThreadDone);
    // The host may unload the library from here on: drop the reference and
    // end the thread in one call that never returns into this code.
    FreeLibraryAndExitThread(static_cast<HMODULE>(library), 0);
    return 0;
}

uint32_t WritePort(const uint8_t* bytes, uint16_t count, DWORD* error) {
    DWORD ignored = ERROR_SUCCESS;
    DWORD& failure = error != nullptr ? *error : ignored;
    failure = ERROR_SUCCESS;
    PortContext* port = transportState.port;
    if (port == nullptr || port->device == nullptr) {
        failure = ERROR_INVALID_HANDLE;
        return 0;
    }
    DWORD written = 0;
    if (WriteFile(port->device, bytes, count, &written, &port->writeSlot)) {
        return written;
    }
    failure = GetLastError();
    if (failure != ERROR_IO_PENDING) {
        return 0;
    }
    // A card that stops taking data would hold the sender for ever; a close
    // ends the wait. Only the thread that issued the write can cancel it.
    const HANDLE wakers[] = {port->writeSlot.hEvent, port->stopRequest};
    if (WaitForMultipleObjects(2, wakers, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        CancelIo(port->device);
    }
    // The write is collected whichever way it ended, so that the driver is
    // done with the host's bytes and the write slot before they go.
    failure = ERROR_SUCCESS;
    while (!GetOverlappedResult(port->device, &port->writeSlot, &written, TRUE)) {
        failure = GetLastError();
        if (failure != ERROR_IO_INCOMPLETE) {
            return 0;
        }
    }
    failure = ERROR_SUCCESS;
    return written;
}
