/*
 * Keeps the event handles of one stream, ends a pending transfer on completion or shutdown, and
 * splits long sends. MakeStreamEvents has to succeed before IsShutDown or WaitOrCancel uses the
 * handles.
 */
#include "stream_events_windows.h"

#include <initializer_list>

namespace {

// Manual reset keeps a signalled shutdown visible to every later wait and poll.
HANDLE ManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

bool MakeStreamEvents(StreamEvents* events) {
    events->shutDown = ManualResetEvent();
    events->readDone = ManualResetEvent();
    events->writeDone = ManualResetEvent();
    if (events->shutDown != nullptr && events->readDone != nullptr &&
        events->writeDone != nullptr) {
        return true;
    }
    // Handles that failed are null and skipped; clearing the struct afterwards prevents a second
    // close.
    CloseStreamEvents(*events);
    *events = StreamEvents{};
    return false;
}

void CloseStreamEvents(const StreamEvents& events) {
    for (HANDLE event : {events.shutDown, events.readDone, events.writeDone}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

bool IsShutDown(const StreamEvents& events) {
    return WaitForSingleObject(events.shutDown, 0) == WAIT_OBJECT_0;
}

void WaitOrCancel(HANDLE handle, HANDLE done, const StreamEvents& events) {
    const HANDLE waits[2] = {done, events.shutDown};
    // If both are signalled, the lower index wins, so a finished transfer isn't cancelled.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(handle);
    }
}

DWORD Piece(std::size_t count) {
    constexpr DWORD LARGEST_TRANSFER = 0x40000000;
    // Clamping precedes the cast, which would turn 0x100000000 into 0.
    return count > LARGEST_TRANSFER ? LARGEST_TRANSFER : static_cast<DWORD>(count);
}

bool SendInPieces(const uint8_t* bytes, std::size_t count, const SendPiece& send) {
    while (count > 0) {
        DWORD sent = 0;
        // Zero progress must fail, or the loop would never end.
        if (!send(const_cast<uint8_t*>(bytes), Piece(count), &sent) || sent == 0) {
            return false;
        }
        bytes += sent;
        count -= sent;
    }
    return true;
}
