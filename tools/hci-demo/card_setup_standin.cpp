/*
 * Sets up the card by installing one for the controller's socket path.
 */
#include "card_setup.h"
#include "standin_socket_card.h"

bool PrepareCard(const DemoOptions& options, std::string* why) {
    return InstallSocketCard(options.controllerSocket, why);
}
