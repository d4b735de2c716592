#include "capture_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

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

uint64_t CaptureLimitFromEnvironment() {
    return ParseCaptureLimit(std::getenv(CAPTURE_LIMIT_VARIABLE));
}

namespace {

int Descriptor(const CaptureFile* file) { return static_cast<int>(file->handle); }

// Opened without O_NONBLOCK, a FIFO without a reader waits for one; with it,
// the open fails (ENXIO). Writes then block again: only the writer thread
// waits for them. A regular file is this process's alone once locked.
CaptureOpen OpenAt(CaptureFile* file, const char* path, int flags, uint32_t* error) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0644);
    if (fd < 0) {
        *error = static_cast<uint32_t>(errno);
        return CaptureOpen::Failed;
    }
    struct stat status {};
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) < 0 || fstat(fd, &status) != 0) {
        *error = static_cast<uint32_t>(errno);
        close(fd);
        return CaptureOpen::Failed;
    }
    const bool regular = S_ISREG(status.st_mode);
    if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = static_cast<uint32_t>(errno);
        close(fd);
        return errno == EWOULDBLOCK ? CaptureOpen::InUse : CaptureOpen::Failed;
    }
    file->handle = fd;
    file->size = regular ? static_cast<uint64_t>(status.st_size) : 0;
    file->regular = regular;
    if (regular && lseek(fd, 0, SEEK_END) < 0) {
        *error = static_cast<uint32_t>(errno);
        close(fd);
        return CaptureOpen::Failed;
    }
    return CaptureOpen::Opened;
}

}  // namespace

CaptureOpen OpenCaptureFile(CaptureFile* file, const char* path, bool fresh, uint32_t* error) {
    const CaptureOpen opened = OpenAt(file, path, 0, error);
    if (opened != CaptureOpen::Opened || !fresh || !file->regular || file->size == 0) {
        return opened;
    }
    if (!MoveCaptureFileAside(file, path, error)) {
        CloseCaptureFile(file);
        return *error == EWOULDBLOCK ? CaptureOpen::InUse : CaptureOpen::Failed;
    }
    return CaptureOpen::Opened;
}

bool MoveCaptureFileAside(CaptureFile* file, const char* path, uint32_t* error) {
    char aside[CAPTURE_PATH_SIZE];
    if (!CapturePathWith(aside, sizeof aside, path, ".1")) {
        *error = ENAMETOOLONG;
        return false;
    }
    // The open file keeps its lock under its new name until the new one
    // holds one.
    if (rename(path, aside) != 0) {
        *error = static_cast<uint32_t>(errno);
        return false;
    }
    CaptureFile fresh{};
    if (OpenAt(&fresh, path, O_TRUNC, error) != CaptureOpen::Opened) {
        return false;
    }
    CloseCaptureFile(file);
    *file = fresh;
    return true;
}

bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error) {
    while (count > 0) {
        const ssize_t written = write(Descriptor(file), bytes, count);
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

bool CutCaptureFile(CaptureFile* file, uint64_t size) {
    if (!file->regular || ftruncate(Descriptor(file), static_cast<off_t>(size)) != 0 ||
        lseek(Descriptor(file), static_cast<off_t>(size), SEEK_SET) < 0) {
        return false;
    }
    file->size = size;
    return true;
}

void CloseCaptureFile(CaptureFile* file) {
    close(Descriptor(file));
    file->handle = -1;
}

uint32_t CaptureProcessId() { return static_cast<uint32_t>(getpid()); }

// The stand-in keeps the line where the tests can see it.
void CaptureDebugLine(const char* line) { OutputDebugStringA(line); }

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
