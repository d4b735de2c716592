// Starving the process of memory for real. Every free piece of the
// address space is reserved: a new thread needs a fresh region for its
// stack and so fails with ERROR_NOT_ENOUGH_MEMORY, while whatever lives on
// memory already committed (heap blocks that fit the heap's free room,
// kernel objects, files) still works. Filling a heap on top of that makes
// its allocations fail too: the C runtime's (malloc), or the process heap
// that system libraries allocate from (SetupAPI's device information sets).
#ifndef PCMCIA_TESTS_WINE_ADDRESS_SPACE_H
#define PCMCIA_TESTS_WINE_ADDRESS_SPACE_H

#include <windows.h>

#include <string>
#include <vector>

class AddressSpaceFiller {
  public:
    AddressSpaceFiller() = default;
    ~AddressSpaceFiller() { Release(); }
    AddressSpaceFiller(const AddressSpaceFiller&) = delete;
    AddressSpaceFiller& operator=(const AddressSpaceFiller&) = delete;

    // Takes the space and checks that a thread no longer starts. On failure
    // nothing stays taken and error says why.
    bool Fill(std::string* error);
    // After Fill: takes the free room of the C runtime's heap, or of the
    // process heap, and checks that an allocation from it fails.
    bool FillRuntimeHeap(std::string* error);
    bool FillProcessHeap(std::string* error);
    // Gives every heap block and reserved region back.
    void Release();

  private:
    struct Block {
        HANDLE heap;  // none: from malloc
        void* address;
    };
    void* Allocate(HANDLE heap, std::size_t size);
    bool FillHeap(HANDLE heap, std::string* error);

    std::vector<void*> regions_;
    std::vector<Block> blocks_;
};

#endif  // PCMCIA_TESTS_WINE_ADDRESS_SPACE_H
