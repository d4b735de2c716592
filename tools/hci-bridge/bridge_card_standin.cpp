#include "bridge_card.h"
#include "standin_control.h"
#include "standin_socket_card.h"

bool InsertClientCard(const HciBridgeOptions& options, std::string* why) {
    return InstallSocketCard(options.controllerSocket, why);
}

// The stand-in's reset removes the card and closes its connection.
void RemoveClientCard() { standin::Reset(); }
