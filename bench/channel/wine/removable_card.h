// A named-pipe card registered once with the real SetupAPI that can be put
// in and taken out again and again: in, its interface path links to the
// pipe this process serves as the card's driver; out, the link goes and the
// driver breaks the host's connection, so that the host's pending read and
// every later one fail, as on a card pulled from its slot.
#ifndef PCMCIA_BENCH_WINE_REMOVABLE_CARD_H
#define PCMCIA_BENCH_WINE_REMOVABLE_CARD_H

#include <windows.h>

#include <string>

#include "pipe_card_server.h"
#include "registry_lock.h"

class RemovableCard {
  public:
    RemovableCard() = default;
    ~RemovableCard() { Unregister(); }
    RemovableCard(const RemovableCard&) = delete;
    RemovableCard& operator=(const RemovableCard&) = delete;

    // Takes the prefix's cards for this process (other programs of the
    // prefix may hold them for a while), drops stale ones, registers this
    // one and starts its driver. On failure nothing is left registered.
    bool Register(std::string* error);
    void Unregister();

    bool Insert(std::string* error);
    bool Remove(std::string* error);

    PipeCardServer& Driver() { return server_; }

  private:
    CardRegistryLock registryLock_;
    PipeCardServer server_;
    std::string pipeName_;
    std::string interfacePath_;
    HANDLE link_ = nullptr;
    bool registered_ = false;
};

#endif  // PCMCIA_BENCH_WINE_REMOVABLE_CARD_H
