#include "capture_file.h"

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

bool CopyHostBytes(uint8_t* to, const uint8_t* from, std::size_t count) {
    // The system copies and reports an unreadable page as a failure
    // (ERROR_PARTIAL_COPY or ERROR_NOACCESS), never as a fault in the host.
    SIZE_T copied = 0;
    return ReadProcessMemory(GetCurrentProcess(), from, to, count, &copied) != FALSE &&
           copied == count;
}

uint64_t CaptureClockMicroseconds() {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return ticks / 10 - 11644473600ULL * 1000000ULL;
}

CaptureLock::CaptureLock() noexcept { InitializeCriticalSection(&section_); }
CaptureLock::~CaptureLock() noexcept { DeleteCriticalSection(&section_); }
void CaptureLock::Enter() noexcept { EnterCriticalSection(&section_); }
void CaptureLock::Leave() noexcept { LeaveCriticalSection(&section_); }
