// Starving the process of memory for real. Every free piece of the
// address space is reserved: a new thread needs a fresh region for its
// stack and so fails with ERROR_NOT_ENOUGH_MEMORY, while whatever lives on
// memory already committed (heap blocks that fit the heap's free room,
// kernel objects, files) still works. Filling the C runtime's heap on top
// of that makes malloc fail too.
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
    // After Fill: takes the heap's free room and checks that malloc fails.
    bool FillHeap(std::string* error);
    // Gives every heap block and reserved region back.
    void Release();

  private:
    std::vector<void*> regions_;
    std::vector<void*> blocks_;
};

#endif  // PCMCIA_TESTS_WINE_ADDRESS_SPACE_H
