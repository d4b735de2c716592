// Starving the process of address space, so that a thread cannot start for
// real. Every free piece of the address space is reserved; a new thread
// needs a fresh region for its stack and so fails with
// ERROR_NOT_ENOUGH_MEMORY, while whatever lives on memory already
// committed (heap blocks that fit the heap's free room, kernel objects,
// files) still works. Nothing may grow the heap while the space is taken.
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
    // Gives every reserved region back.
    void Release();

  private:
    std::vector<void*> regions_;
};

#endif  // PCMCIA_TESTS_WINE_ADDRESS_SPACE_H
