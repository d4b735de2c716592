/*
 * Routes allocation and release through two replaceable function pointers, which start out as
 * malloc and free.
 */
#include "shared_heap.h"

#include <atomic>
#include <cstdlib>

namespace {

void* RuntimeAllocate(std::size_t size) { return std::malloc(size); }
void RuntimeRelease(void* block) { std::free(block); }

// Read on the receive thread, replaced by tests between runs.
std::atomic<SharedHeapAllocateFn> heapAllocate{RuntimeAllocate};
std::atomic<SharedHeapReleaseFn> heapRelease{RuntimeRelease};

}  // namespace

void* SharedHeapAllocate(std::size_t size) {
    // Relaxed order is enough: the pointer publishes no other data.
    return heapAllocate.load(std::memory_order_relaxed)(size);
}

void SharedHeapRelease(void* block) { heapRelease.load(std::memory_order_relaxed)(block); }

void SetSharedHeapForTesting(SharedHeapAllocateFn allocate, SharedHeapReleaseFn release) {
    // Swap only while no block is outstanding, or one allocator's block reaches the other's
    // release.
    heapAllocate.store(allocate != nullptr ? allocate : RuntimeAllocate, std::memory_order_relaxed);
    heapRelease.store(release != nullptr ? release : RuntimeRelease, std::memory_order_relaxed);
}
