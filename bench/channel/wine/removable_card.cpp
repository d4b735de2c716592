/*
 * Registers one pipe-backed card, then plugs and unplugs it by making and dropping the link from
 * its interface path to the pipe. The registry lock is held from Register until Unregister, while
 * Insert and Remove touch only the link and the driver's connections.
 */
#include "removable_card.h"

#include <chrono>
#include <cstdio>

#include "card_registration.h"
#include "nt_objects.h"

namespace {

constexpr int kSlot = 0;
// A test program of the same prefix may hold the cards for a whole test.
constexpr std::chrono::milliseconds kRegistryLimit(300000);
constexpr std::chrono::milliseconds kDriverLimit(10000);

}  // namespace

bool RemovableCard::Register(std::string* error) {
    if (!registryLock_.Acquire(kRegistryLimit, error)) {
        return false;
    }
    if (!RemoveAllCards(error) || !RegisterCard(kSlot, &interfacePath_, error)) {
        Unregister();
        return false;
    }
    // Set only once the card is registered, so that Unregister after an earlier failure does not
    // try to remove a card that was never added.
    registered_ = true;
    char name[64];
    // The process id keeps the pipe names of programs running side by side apart.
    std::snprintf(name, sizeof name, "pcmcia-removed-card-%lu", GetCurrentProcessId());
    pipeName_ = name;
    if (!server_.Start(pipeName_, PipeCardOptions{}, error)) {
        Unregister();
        return false;
    }
    return true;
}

void RemovableCard::Unregister() {
    if (link_ != nullptr) {
        CloseHandle(link_);
        link_ = nullptr;
    }
    server_.Stop();
    if (registered_) {
        std::string error;
        if (!RemoveCard(kSlot, &error)) {
            std::fprintf(stderr, "removing the card: %s\n", error.c_str());
        }
        registered_ = false;
    }
    registryLock_.Release();
}

bool RemovableCard::Insert(std::string* error) {
    if (link_ != nullptr) {
        return true;
    }
    link_ = CreateNtSymbolicLink(NtNameOfPath(interfacePath_),
                                 PipeCardServer::PipeNtName(pipeName_), error);
    return link_ != nullptr;
}

bool RemovableCard::Remove(std::string* error) {
    // The link goes before the connections are broken, so that a host cannot reopen the card
    // through its path in between.
    if (link_ != nullptr) {
        CloseHandle(link_);
        link_ = nullptr;
    }
    if (!server_.DisconnectClients(kDriverLimit)) {
        *error = "the card's driver did not break the connection";
        return false;
    }
    return true;
}
