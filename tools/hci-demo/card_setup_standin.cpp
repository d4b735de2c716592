#include <cerrno>
#include <cstring>

#include "card_setup.h"
#include "pcmcia_transport.h"
#include "standin_control.h"

bool PrepareCard(const DemoOptions& options, std::string* why) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    if (standin::InstallUnixSocketCard(cardModel, options.controllerSocket) == standin::NO_CARD) {
        *why = "cannot connect to " + options.controllerSocket + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
