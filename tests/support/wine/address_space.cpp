#include "address_space.h"

#include <cstdlib>

namespace {

// Reservations start large and halve down to the allocation granularity,
// so a few thousand calls take all of a 32-bit process's space; heap
// blocks likewise, down to a single byte.
constexpr SIZE_T kLargestPiece = 256u << 20;
constexpr SIZE_T kSmallestPiece = 64u << 10;
constexpr std::size_t kLargestBlock = 64u << 10;
// Room for every piece and block, made before any is taken: growing a list
// once the memory is gone could fail.
constexpr std::size_t kMostPieces = 1u << 16;
constexpr std::size_t kMostBlocks = 1u << 16;
// Larger than any block an open takes before it enumerates the cards.
constexpr std::size_t kRuntimeProbeSize = 256;
// A probe thread that did start returns at once.
constexpr DWORD kProbeEndLimitMs = 10000;

DWORD WINAPI ReturnAtOnce(LPVOID /*unused*/) { return 0; }

}  // namespace

bool AddressSpaceFiller::Fill(std::string* error) {
    Release();
    regions_.reserve(kMostPieces);
    blocks_.reserve(kMostBlocks);
    for (SIZE_T piece = kLargestPiece; piece >= kSmallestPiece; piece /= 2) {
        while (regions_.size() < kMostPieces) {
            void* region = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS);
            if (region == nullptr) {
                break;
            }
            regions_.push_back(region);
        }
    }
    HANDLE probe = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
    if (probe == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        return true;
    }
    const DWORD probeError = GetLastError();
    if (probe != nullptr) {
        WaitForSingleObject(probe, kProbeEndLimitMs);
        CloseHandle(probe);
    }
    Release();
    *error = probe != nullptr ? "a thread still starts with the address space taken"
                              : "CreateThread failed with error " + std::to_string(probeError) +
                                    ", not for want of memory";
    return false;
}

bool AddressSpaceFiller::FillRuntimeHeap(std::string* error) { return FillHeap(nullptr, error); }

// The C runtime keeps a heap of its own, which must still give blocks: an
// open starved this way gets past its first malloc.
bool AddressSpaceFiller::FillProcessHeap(std::string* error) {
    if (!FillHeap(GetProcessHeap(), error)) {
        return false;
    }
    void* probe = malloc(kRuntimeProbeSize);
    if (probe == nullptr) {
        Release();
        *error = "the C runtime's heap is full along with the process heap";
        return false;
    }
    free(probe);
    return true;
}

void* AddressSpaceFiller::Allocate(HANDLE heap, std::size_t size) {
    return heap != nullptr ? HeapAlloc(heap, 0, size) : malloc(size);
}

bool AddressSpaceFiller::FillHeap(HANDLE heap, std::string* error) {
    for (std::size_t size = kLargestBlock; size >= 1; size /= 2) {
        while (blocks_.size() < kMostBlocks) {
            void* address = Allocate(heap, size);
            if (address == nullptr) {
                break;
            }
            blocks_.push_back({heap, address});
        }
    }
    void* probe = Allocate(heap, 1);
    if (probe == nullptr) {
        return true;
    }
    blocks_.push_back({heap, probe});
    Release();
    *error = "the heap still gives blocks with the address space taken";
    return false;
}

void AddressSpaceFiller::Release() {
    for (const Block& block : blocks_) {
        if (block.heap != nullptr) {
            HeapFree(block.heap, 0, block.address);
        } else {
            free(block.address);
        }
    }
    blocks_.clear();
    for (void* region : regions_) {
        VirtualFree(region, 0, MEM_RELEASE);
    }
    regions_.clear();
}
