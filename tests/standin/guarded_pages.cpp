/*
 * Maps one anonymous block on the first call, fills all but its last page with a pattern and takes
 * every access right from that last page. Later calls return the same pointer.
 */
#include "guarded_pages.h"

#include <sys/mman.h>
#include <unistd.h>

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::uint8_t* GuardedPages() {
    static std::uint8_t* const pages = [] {
        const std::size_t size = (GUARDED_READABLE_PAGES + 1) * PageSize();
        void* base =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            return static_cast<std::uint8_t*>(nullptr);
        }
        std::uint8_t* bytes = static_cast<std::uint8_t*>(base);
        for (std::size_t i = 0; i < GUARDED_READABLE_PAGES * PageSize(); ++i) {
            // The second term keeps 4096-byte blocks from repeating: byte 0 holds 0, byte 4096
            // holds 28672 + 1, stored as 1.
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        }
        return mprotect(bytes + GUARDED_READABLE_PAGES * PageSize(), PageSize(), PROT_NONE) == 0
                   ? bytes
                   : nullptr;
    }();
    return pages;
}

std::uint8_t* UnreadablePage() { return GuardedPages() + GUARDED_READABLE_PAGES * PageSize(); }
