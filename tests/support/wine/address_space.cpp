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

bool AddressSpaceFiller::FillHeap(std::string* error) {
    for (std::size_t size = kLargestBlock; size >= 1; size /= 2) {
        while (blocks_.size() < kMostBlocks) {
            void* block = malloc(size);
            if (block == nullptr) {
                break;
            }
            blocks_.push_back(block);
        }
    }
    void* probe = malloc(1);
    if (probe == nullptr) {
        return true;
    }
    free(probe);
    Release();
    *error = "malloc still succeeds with the address space and the heap taken";
    return false;
}

void AddressSpaceFiller::Release() {
    for (void* block : blocks_) {
        free(block);
    }
    blocks_.clear();
    for (void* region : regions_) {
        VirtualFree(region, 0, MEM_RELEASE);
    }
    regions_.clear();
}
