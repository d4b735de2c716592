// The runtime heap the transport shares with the host: every PacketBuffer and
// the PortContext come from here, and the host frees received records with
// the matching free(). Allocation goes through this one pair of functions so
// that tests can count blocks and make a chosen allocation fail.
#ifndef PCMCIA_SHARED_HEAP_H
#define PCMCIA_SHARED_HEAP_H

#include <cstddef>

using SharedHeapAllocateFn = void* (*)(std::size_t size);
using SharedHeapReleaseFn = void (*)(void* block);

void* SharedHeapAllocate(std::size_t size);
void SharedHeapRelease(void* block);

// Tests only: route the heap through other functions; null restores
// malloc() and free().
void SetSharedHeapForTesting(SharedHeapAllocateFn allocate, SharedHeapReleaseFn release);

#endif  // PCMCIA_SHARED_HEAP_H
