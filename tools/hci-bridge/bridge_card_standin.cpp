#include <cerrno>
#include <cstring>

#include "bridge_card.h"
#include "pcmcia_transport.h"
#include "standin_control.h"

bool InsertClientCard(const HciBridgeOptions& options, std::string* why) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    if (standin::InstallUnixSocketCard(cardModel, options.controllerSocket) == standin::NO_CARD) {
        *why = "cannot connect to " + options.controllerSocket + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The stand-in's reset removes the card and closes its connection.
void RemoveClientCard() { standin::Reset(); }
