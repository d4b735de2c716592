// A counting heap for the framing tests: every block the transport takes
// from the shared heap is tracked with its size, and chosen allocations can
// be made to fail. Single-threaded: the framing runs on the caller's thread.
#ifndef FRAMING_TEST_HEAP_H
#define FRAMING_TEST_HEAP_H

#include <cstddef>
#include <vector>

namespace test_heap {

// Routes the shared heap through the counting heap, with no block live, no
// allocation counted and none set to fail.
void Install();
// Back to malloc() and free(); blocks still live are released.
void Uninstall();

// Allocation attempts are numbered from 0 since Install(); the listed ones
// return null.
void FailAllocations(std::vector<int> attemptNumbers);
void FailEveryAllocation();

int AllocationAttempts();
int LiveBlocks();
// Size of a live block, 0 for a pointer the heap did not hand out.
std::size_t BlockSize(const void* block);
// Releases of pointers that were not live: double frees or foreign blocks.
int BadReleases();

}  // namespace test_heap

#endif  // FRAMING_TEST_HEAP_H
