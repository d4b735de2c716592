#include "capture_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "shared_heap.h"

struct CaptureFile {
    int fd;
    uint64_t size;
};

bool CapturePathFromEnvironment(char* path, std::size_t size) {
    const char* value = std::getenv(CAPTURE_VARIABLE);
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(value);
    if (length == 0 || length >= size) {
        return false;
    }
    std::memcpy(path, value, length + 1);
    return true;
}

CaptureFile* OpenCaptureFile(const char* path) {
    // Without a reader a FIFO opened without O_NONBLOCK waits for one; with
    // it, the open fails (ENXIO). Writes then block again: only the writer
    // thread waits for them.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    void* block = SharedHeapAllocate(sizeof(CaptureFile));
    if (block == nullptr) {
        close(fd);
        return nullptr;
    }
    return new (block) CaptureFile{fd, 0};
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        const ssize_t written = write(file->fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            *error = written < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOSPC);
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        file->size += static_cast<uint64_t>(written);
    }
    return true;
}

uint64_t CaptureFileSize(const CaptureFile* file) { return file->size; }

bool CutCaptureFile(CaptureFile* file, uint64_t size) {
    if (ftruncate(file->fd, static_cast<off_t>(size)) != 0 ||
        lseek(file->fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        return false;
    }
    file->size = size;
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    close(file->fd);
    SharedHeapRelease(file);
}

void PrepareCaptureWriterThread() {
    // Both signals go to the thread whose write raised them; blocked here,
    // the write fails with EFBIG or EPIPE. A pending one is discarded when
    // the thread ends.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &quiet, nullptr);
}

bool CopyHostBytes(uint8_t* to, const uint8_t* from, std::size_t count) {
    // The kernel copies, and reports an unreadable page as EFAULT instead
    // of a fault in this process.
    iovec local{to, count};
    iovec remote{const_cast<uint8_t*>(from), count};
    while (count > 0) {
        const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (copied <= 0) {
            return false;
        }
        local.iov_base = static_cast<uint8_t*>(local.iov_base) + copied;
        local.iov_len -= static_cast<std::size_t>(copied);
        remote.iov_base = static_cast<uint8_t*>(remote.iov_base) + copied;
        remote.iov_len -= static_cast<std::size_t>(copied);
        count -= static_cast<std::size_t>(copied);
    }
    return true;
}

uint64_t CaptureClockMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL +
           static_cast<uint64_t>(now.tv_nsec) / 1000ULL;
}

void CaptureYield() { sched_yield(); }
