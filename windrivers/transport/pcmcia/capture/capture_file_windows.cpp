#include "capture_file.h"

#include <windows.h>

#include <cstring>

namespace {

HANDLE Handle(const CaptureFile* file) { return reinterpret_cast<HANDLE>(file->handle); }

bool InUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Write sharing is refused: a second process that opens the file fails
// with a sharing violation and writes a file of its own. Delete sharing
// lets the open file be moved aside. A named pipe without a free instance
// fails at once; one whose server does not read blocks later writes, which
// only the writer thread makes.
CaptureOpen OpenAt(CaptureFile* file, const char* path, DWORD disposition, uint32_t* error) {
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return InUse(*error) ? CaptureOpen::InUse : CaptureOpen::Failed;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    file->regular = GetFileType(handle) == FILE_TYPE_DISK;
    file->size = 0;
    if (file->regular) {
        DWORD high = 0;
        const DWORD low = GetFileSize(handle, &high);
        LONG end = 0;
        if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) ||
            (SetFilePointer(handle, 0, &end, FILE_END) == INVALID_SET_FILE_POINTER &&
             GetLastError() != NO_ERROR)) {
            *error = GetLastError();
            CloseHandle(handle);
            return CaptureOpen::Failed;
        }
        file->size = (uint64_t{high} << 32) | low;
    }
    return CaptureOpen::Opened;
}

}  // namespace

bool CapturePathFromEnvironment(char* path, std::size_t size) {
    const DWORD length = GetEnvironmentVariableA(CAPTURE_VARIABLE, path, static_cast<DWORD>(size));
    // 0: unset or empty; size or more: it did not fit and path holds nothing.
    return length != 0 && length < size;
}

uint64_t CaptureLimitFromEnvironment() {
    char text[32];
    const DWORD length = GetEnvironmentVariableA(CAPTURE_LIMIT_VARIABLE, text, sizeof text);
    return ParseCaptureLimit(length != 0 && length < sizeof text ? text : nullptr);
}

CaptureOpen OpenCaptureFile(CaptureFile* file, const char* path, bool fresh, uint32_t* error) {
    const CaptureOpen opened = OpenAt(file, path, OPEN_ALWAYS, error);
    if (opened != CaptureOpen::Opened || !fresh || !file->regular || file->size == 0) {
        return opened;
    }
    if (!MoveCaptureFileAside(file, path, error)) {
        CloseCaptureFile(file);
        return InUse(*error) ? CaptureOpen::InUse : CaptureOpen::Failed;
    }
    return CaptureOpen::Opened;
}

bool MoveCaptureFileAside(CaptureFile* file, const char* path, uint32_t* error) {
    char aside[CAPTURE_PATH_SIZE];
    if (!CapturePathWith(aside, sizeof aside, path, ".1")) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // Allowed while open: it was opened sharing delete.
    if (!MoveFileExA(path, aside, MOVEFILE_REPLACE_EXISTING)) {
        *error = GetLastError();
        return false;
    }
    CaptureFile fresh{};
    if (OpenAt(&fresh, path, CREATE_ALWAYS, error) != CaptureOpen::Opened) {
        return false;
    }
    CloseCaptureFile(file);
    *file = fresh;
    return true;
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(Handle(file), bytes, static_cast<DWORD>(count), &written, nullptr)) {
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

bool CutCaptureFile(CaptureFile* file, uint64_t size) {
    if (!file->regular) {
        return false;
    }
    LONG high = static_cast<LONG>(size >> 32);
    if (SetFilePointer(Handle(file), static_cast<LONG>(size & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        return false;
    }
    if (!SetEndOfFile(Handle(file))) {
        return false;
    }
    file->size = size;
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    CloseHandle(Handle(file));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

uint32_t CaptureProcessId() { return GetCurrentProcessId(); }

void CaptureDebugLine(const char* line) { OutputDebugStringA(line); }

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
