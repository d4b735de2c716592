#include "capture_file.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "shared_heap.h"

struct CaptureFile {
    HANDLE handle;
    uint64_t size;
};

bool CapturePathFromEnvironment(char* path, std::size_t size) {
    const DWORD length = GetEnvironmentVariableA(CAPTURE_VARIABLE, path, static_cast<DWORD>(size));
    // 0: unset or empty; size or more: it did not fit and path holds nothing.
    return length != 0 && length < size;
}

CaptureFile* OpenCaptureFile(const char* path) {
    // A named pipe without a free instance fails at once; one whose server
    // does not read blocks later writes, which only the writer thread makes.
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
    return new (block) CaptureFile{handle, 0};
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(file->handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (written == 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        bytes += written;
        count -= written;
        file->size += written;
    }
    return true;
}

uint64_t CaptureFileSize(const CaptureFile* file) { return file->size; }

bool CutCaptureFile(CaptureFile* file, uint64_t size) {
    LONG high = static_cast<LONG>(size >> 32);
    if (SetFilePointer(file->handle, static_cast<LONG>(size & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        return false;
    }
    if (!SetEndOfFile(file->handle)) {
        return false;
    }
    file->size = size;
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    CloseHandle(file->handle);
    SharedHeapRelease(file);
}

// Windows raises no signal for a full disk or a closed pipe.
void PrepareCaptureWriterThread() {}

namespace {

// Committed and readable, and no guard page (whose first touch would raise
// an exception in the host's thread).
bool ReadableRegion(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & readable) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}  // namespace

bool CopyHostBytes(uint8_t* to, const uint8_t* from, std::size_t count) {
    // Every page of the frame is asked about before a byte is read: the
    // host's frame is copied only if all of it can be read.
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + count;
    for (uintptr_t at = reinterpret_cast<uintptr_t>(from); at < end;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<LPCVOID>(at), &region, sizeof region) == 0 ||
            !ReadableRegion(region)) {
            return false;
        }
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    std::memcpy(to, from, count);
    return true;
}

uint64_t CaptureClockMicroseconds() {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return ticks / 10 - 11644473600ULL * 1000000ULL;
}

void CaptureYield() { SwitchToThread(); }
