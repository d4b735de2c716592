/*
 * Provides the capture's file, clock and lock through POSIX calls and the C library. A CaptureFile
 * is a descriptor held in a shared-heap block; creating one acquires both, and closing it gives
 * both back, so the pointer must not be used afterwards.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "shared_heap.h"

struct CaptureFile {
    int fd;
};

bool CapturePathFromEnvironment(char* path, std::size_t size) {
    const char* value = std::getenv(CAPTURE_VARIABLE);
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(value);
    // The terminating zero needs room too: with size 8, a value of 7 characters fits and one of 8
    // is refused, not cut.
    if (length == 0 || length >= size) {
        return false;
    }
    std::memcpy(path, value, length + 1);
    return true;
}

CaptureFile* CreateCaptureFile(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    void* block = SharedHeapAllocate(sizeof(CaptureFile));
    if (block == nullptr) {
        close(fd);
        return nullptr;
    }
    return new (block) CaptureFile{fd};
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        const ssize_t written = write(file->fd, bytes, count);
        // A signal that arrives before any byte is written is no failure; the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno, so it is reported as ENOSPC instead of looping
        // forever.
        if (written <= 0) {
            *error = written < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOSPC);
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    close(file->fd);
    SharedHeapRelease(file);
}

uint64_t CaptureClockMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // 2 s and 5999 ns give 2000005; the rest of a microsecond is dropped.
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL +
           static_cast<uint64_t>(now.tv_nsec) / 1000ULL;
}

CaptureLock::CaptureLock() noexcept = default;
CaptureLock::~CaptureLock() noexcept = default;
void CaptureLock::Enter() noexcept { mutex_.lock(); }
void CaptureLock::Leave() noexcept { mutex_.unlock(); }
