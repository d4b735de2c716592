// The probe of a write's buffer, made as Windows makes it before a write
// starts, without faulting the process.
#include "buffer_probe.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace standin::detail {

namespace {

// This process's id for the buffer probe. getpid() is a system call in
// glibc and the probe runs on every write, so the id is kept here and
// taken again in a forked child, whose id differs.
std::atomic<pid_t> ownPid{0};

void RefreshOwnPid() { ownPid.store(getpid(), std::memory_order_relaxed); }

// Registered while the program loads, before any thread could fork.
const bool ownPidFollowsFork = [] {
    RefreshOwnPid();
    return pthread_atfork(nullptr, nullptr, RefreshOwnPid) == 0;
}();

pid_t OwnPid() {
    // Without the fork handler a kept id could go stale: ask each time.
    return ownPidFollowsFork ? ownPid.load(std::memory_order_relaxed) : getpid();
}

std::uintptr_t PageSize() {
    static const std::uintptr_t pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return pageSize;
}

}  // namespace

// A page is readable whole or not at all, so one byte of each page the
// buffer spans is read, a batch of pages per system call.
bool Readable(const void* bytes, DWORD size) {
    constexpr std::size_t kPagesPerCall = 64;
    const std::uintptr_t pageSize = PageSize();
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes);
    if (size > ~at) {
        return false;  // runs past the top of the address space
    }
    const std::uintptr_t end = at + size;
    std::array<std::uint8_t, kPagesPerCall> scratch{};
    std::array<iovec, kPagesPerCall> remote{};
    while (at < end) {
        std::size_t pages = 0;
        for (; pages < kPagesPerCall && at < end; ++pages) {
            remote[pages] = iovec{reinterpret_cast<void*>(at), 1};
            at = (at / pageSize + 1) * pageSize;
        }
        iovec local{scratch.data(), pages};
        if (process_vm_readv(OwnPid(), &local, 1, remote.data(), pages, 0) !=
            static_cast<ssize_t>(pages)) {
            return false;
        }
    }
    return true;
}

bool OnOnePage(const void* bytes, DWORD size) {
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    return size != 0 && size - 1 <= ~at && at / PageSize() == (at + (size - 1)) / PageSize();
}

}  // namespace standin::detail
