#include "standin_socket_card.h"

#include <cerrno>
#include <cstring>

#include "pcmcia_transport.h"
#include "standin_control.h"

bool InstallSocketCard(const std::string& controllerSocket, std::string* why,
                       standin::CardId* card) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    // A bridge or demo session carries the controller's traffic for as long
    // as it runs and nobody reads a copy back: the card keeps only counts.
    cardModel.keepIoRecord = false;
    const standin::CardId installed = standin::InstallUnixSocketCard(cardModel, controllerSocket);
    if (installed == standin::NO_CARD) {
        *why = "cannot connect to " + controllerSocket + ": " + std::strerror(errno);
        return false;
    }
    if (card != nullptr) {
        *card = installed;
    }
    return true;
}
