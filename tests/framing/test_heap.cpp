/*
 * Replaces the shared heap with one that numbers allocation attempts, fails chosen ones and keeps
 * a map of live blocks, from which leaks, block sizes and wrong releases are read. Install starts
 * from a clean state and must come before the failures are chosen, since it clears them.
 */
#include "test_heap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "shared_heap.h"

namespace test_heap {
namespace {

std::map<const void*, std::size_t> liveBlocks;
std::vector<int> failingAttempts;
bool failEverything = false;
int attempts = 0;
int badReleases = 0;

void* CountingAllocate(std::size_t size) {
    // Failed attempts take a number too, so the numbering does not shift when one fails.
    const int attempt = attempts++;
    if (failEverything || std::find(failingAttempts.begin(), failingAttempts.end(), attempt) !=
                              failingAttempts.end()) {
        return nullptr;
    }
    // Never 0 bytes from malloc: the transport's smallest record is 6.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        // Not zero, as fresh memory often is: a header field the transport
        // forgets to set shows.
        std::memset(block, 0xA5, size);
        liveBlocks[block] = size;
    }
    return block;
}

void CountingRelease(void* block) {
    if (block == nullptr) {
        return;
    }
    const auto found = liveBlocks.find(block);
    // A block released twice or never allocated here is counted but not passed to free, so the
    // test can report it instead of crashing.
    if (found == liveBlocks.end()) {
        ++badReleases;
        return;
    }
    liveBlocks.erase(found);
    std::free(block);
}

void ReleaseAll() {
    for (const auto& entry : liveBlocks) {
        std::free(const_cast<void*>(entry.first));
    }
    liveBlocks.clear();
}

}  // namespace

void Install() {
    ReleaseAll();
    failingAttempts.clear();
    failEverything = false;
    attempts = 0;
    badReleases = 0;
    SetSharedHeapForTesting(CountingAllocate, CountingRelease);
}

// Detaches the hooks before freeing what is left, so they are out of use when the map is emptied.
void Uninstall() {
    SetSharedHeapForTesting(nullptr, nullptr);
    ReleaseAll();
}

// Numbers count from the last Install, not from this call, and replace any list given before.
void FailAllocations(std::vector<int> attemptNumbers) {
    failingAttempts = std::move(attemptNumbers);
}

void FailEveryAllocation() { failEverything = true; }

int AllocationAttempts() { return attempts; }

int LiveBlocks() { return static_cast<int>(liveBlocks.size()); }

std::size_t BlockSize(const void* block) {
    const auto found = liveBlocks.find(block);
    return found == liveBlocks.end() ? 0 : found->second;
}

int BadReleases() { return badReleases; }

}  // namespace test_heap
