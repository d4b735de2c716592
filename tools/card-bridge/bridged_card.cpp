#include "bridged_card.h"

#include <chrono>
#include <cstdio>

#include "card_registration.h"
#include "nt_objects.h"

namespace {

// Test programs of the same prefix hold the cards one test at a time, and
// several may be waiting for them already.
constexpr std::chrono::milliseconds kRegistryLimit(300000);

PipeCardOptions BridgePipe() {
    PipeCardOptions options;
    // Bytes from the controller wait in the pipe for the host's next read,
    // as they would in a card's receive FIFO.
    options.sendBufferSize = 64 * 1024;
    return options;
}

}  // namespace

bool BridgedCard::Insert(int slot, PipeCardServer::Sink sink, std::string* error) {
    if (!registryLock_.Acquire(kRegistryLimit, error)) {
        return false;
    }
    // A bridge that was killed leaves its card registered; it would be
    // found before this one.
    if (!RemoveAllCards(error)) {
        Remove();
        return false;
    }
    if (!RegisterCard(slot, &interfacePath_, error)) {
        Remove();
        return false;
    }
    slot_ = slot;
    char pipeName[64];
    snprintf(pipeName, sizeof pipeName, "pcmcia-card-bridge-%lu", GetCurrentProcessId());
    if (!server_.Start(pipeName, BridgePipe(), error, std::move(sink))) {
        Remove();
        return false;
    }
    link_ = CreateNtSymbolicLink(NtNameOfPath(interfacePath_), PipeCardServer::PipeNtName(pipeName),
                                 error);
    if (link_ == nullptr) {
        Remove();
        return false;
    }
    return true;
}

// The path stops opening first, then the host's handle is cut, then the
// registration goes.
void BridgedCard::Remove() {
    if (link_ != nullptr) {
        CloseHandle(link_);
        link_ = nullptr;
    }
    server_.Stop();
    if (slot_ >= 0) {
        std::string error;
        if (!RemoveCard(slot_, &error)) {
            fprintf(stderr, "card-bridge: removing the card: %s\n", error.c_str());
        }
        slot_ = -1;
    }
    registryLock_.Release();
}
