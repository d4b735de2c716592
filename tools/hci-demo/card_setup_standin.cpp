#include <cerrno>
#include <cstring>

#include "card_setup.h"
#include "standin_control.h"

namespace {

// The interface class the card driver registers: {F23CA011-AA2A-4AE5-A3BF-FC67DD4B7394}.
constexpr GUID CARD_INTERFACE_CLASS = {
    0xF23CA011, 0xAA2A, 0x4AE5, {0xA3, 0xBF, 0xFC, 0x67, 0xDD, 0x4B, 0x73, 0x94}};

}  // namespace

bool PrepareCard(const DemoOptions& options, std::string* why) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_CLASS;
    if (standin::InstallUnixSocketCard(cardModel, options.controllerSocket) == standin::NO_CARD) {
        *why = "cannot connect to " + options.controllerSocket + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
