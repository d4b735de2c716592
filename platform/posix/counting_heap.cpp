// The heap tests install into the library: malloc and free that count the
// blocks they hand out and refuse what they did not.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "service_call.h"

namespace standin {

namespace {

struct Heap {
    std::mutex mutex;
    std::unordered_set<void*> live;
};

Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

}  // namespace

void* HeapAllocate(std::size_t size) {
    detail::ServiceCall call(Service::HeapAllocate);
    call.Record().size = size;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return nullptr;
    }
    // malloc(0) may return null; a block of one byte keeps every block distinct.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        call.Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heap& heap = TheHeap();
    {
        std::lock_guard<std::mutex> guard(heap.mutex);
        heap.live.insert(block);
    }
    call.Record().buffer = block;
    call.Succeed();
    return block;
}

void HeapRelease(void* block) {
    if (block == nullptr) {
        return;
    }
    Heap& heap = TheHeap();
    {
        std::lock_guard<std::mutex> guard(heap.mutex);
        if (heap.live.erase(block) == 0) {
            std::fprintf(stderr, "standin::HeapRelease: %p is not a live block of this heap\n",
                         block);
            std::abort();
        }
    }
    std::free(block);
}

std::size_t LiveHeapBlockCount() {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.mutex);
    return heap.live.size();
}

}  // namespace standin
