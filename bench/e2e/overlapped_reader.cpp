/*
 * Turns an overlapped read into a blocking one that gives up at a fixed deadline, returning the
 * bytes read, or -1 on failure, timeout or an empty read.
 */
#include "overlapped_reader.h"

#include "bench_clock.h"

long OverlappedReader::ReadSome(uint8_t* into, std::size_t room) {
    OVERLAPPED slot{};
    slot.hEvent = event_;
    DWORD count = 0;
    if (ReadFile(device_, into, static_cast<DWORD>(room), &count, &slot)) {
        return count > 0 ? static_cast<long>(count) : -1;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return -1;
    }
    const double left = deadline_ - NowSeconds();
    // Rounded up, so 0.4 ms left still waits 1 ms; past the deadline the event is only polled.
    const DWORD waitMs = left > 0 ? static_cast<DWORD>(left * 1000) + 1 : 0;
    if (WaitForSingleObject(event_, waitMs) != WAIT_OBJECT_0) {
        CancelIo(device_);
        // Waits for the cancelled read to end, because until then it may still write to slot and
        // into.
        GetOverlappedResult(device_, &slot, &count, TRUE);
        return -1;
    }
    if (!GetOverlappedResult(device_, &slot, &count, TRUE) || count == 0) {
        return -1;
    }
    return static_cast<long>(count);
}
