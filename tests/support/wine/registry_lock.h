// Cards live in the registry and the object namespace of the Wine prefix,
// which every process of the prefix shares, and ctest runs test processes
// side by side. A process holds this named mutex for as long as it has
// cards registered, so that no process sees another's cards.
#ifndef PCMCIA_TESTS_WINE_REGISTRY_LOCK_H
#define PCMCIA_TESTS_WINE_REGISTRY_LOCK_H

#include <windows.h>

#include <chrono>
#include <string>

class CardRegistryLock {
  public:
    CardRegistryLock() = default;
    ~CardRegistryLock() { Release(); }
    CardRegistryLock(const CardRegistryLock&) = delete;
    CardRegistryLock& operator=(const CardRegistryLock&) = delete;

    // Waits up to limit for the other processes' cards to go. A holder that
    // died without releasing counts as gone.
    bool Acquire(std::chrono::milliseconds limit, std::string* error);
    void Release();
    HANDLE Handle() const { return mutex_; }

  private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

#endif  // PCMCIA_TESTS_WINE_REGISTRY_LOCK_H
