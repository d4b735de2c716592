// The card the bridge puts in: registered with SetupAPI as present, its
// interface path linked to a named pipe that the bridge serves. Everything
// it registered goes again when the card is removed.
#ifndef CARD_BRIDGE_BRIDGED_CARD_H
#define CARD_BRIDGE_BRIDGED_CARD_H

#include <windows.h>

#include <string>

#include "pipe_card_server.h"
#include "registry_lock.h"

class BridgedCard {
  public:
    BridgedCard() = default;
    ~BridgedCard() { Remove(); }
    BridgedCard(const BridgedCard&) = delete;
    BridgedCard& operator=(const BridgedCard&) = delete;

    // What the host writes to the card goes to sink, on the pipe server's
    // thread. On failure nothing is left registered.
    bool Insert(int slot, PipeCardServer::Sink sink, std::string* error);
    void Remove();

    PipeCardServer& Server() { return server_; }
    const std::string& InterfacePath() const { return interfacePath_; }

  private:
    CardRegistryLock registryLock_;
    PipeCardServer server_;
    HANDLE link_ = nullptr;
    int slot_ = -1;
    std::string interfacePath_;
};

#endif  // CARD_BRIDGE_BRIDGED_CARD_H
