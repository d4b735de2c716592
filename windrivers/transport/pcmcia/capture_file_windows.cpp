/*
 * Provides the capture's file, clock and lock through KERNEL32. A CaptureFile is a file handle
 * held in a shared-heap block, and CloseCaptureFile gives back both.
 */
#include "capture_file.h"

#include <new>

#include "shared_heap.h"

struct CaptureFile {
    HANDLE handle;
};

bool CapturePathFromEnvironment(char* path, std::size_t size) {
    // A value that fits returns its length without the zero, one that does not returns the size
    // needed with it: for size 8, 7 characters return 7 and pass, 8 return 9 and fail.
    const DWORD length = GetEnvironmentVariableA(CAPTURE_VARIABLE, path, static_cast<DWORD>(size));
    // 0: unset or empty; size or more: it did not fit and path holds nothing.
    return length != 0 && length < size;
}

CaptureFile* CreateCaptureFile(const char* path) {
    // Other programs may read the capture while it is being written, but not open it for writing.
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    void* block = SharedHeapAllocate(sizeof(CaptureFile));
    if (block == nullptr) {
        CloseHandle(handle);
        return nullptr;
    }
    return new (block) CaptureFile{handle};
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(file->handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        // Success with nothing written would repeat this loop forever, so it ends as a full disk.
        if (written == 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    CloseHandle(file->handle);
    SharedHeapRelease(file);
}

uint64_t CaptureClockMicroseconds() {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // Ticks become microseconds before the epochs are subtracted: 116444736000000000 ticks, the
    // start of 1970, give 0.
    return ticks / 10 - 11644473600ULL * 1000000ULL;
}

CaptureLock::CaptureLock() noexcept { InitializeCriticalSection(&section_); }
CaptureLock::~CaptureLock() noexcept { DeleteCriticalSection(&section_); }
// A thread may re-enter a critical section it owns, but not the std::mutex of the POSIX build, so
// callers must not nest Enter.
void CaptureLock::Enter() noexcept { EnterCriticalSection(&section_); }
void CaptureLock::Leave() noexcept { LeaveCriticalSection(&section_); }
