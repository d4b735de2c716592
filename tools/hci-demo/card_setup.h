// Putting the controller behind a card the transport will find. On Windows
// the card is already there (a card driver, or tools/card-bridge under
// Wine), so there is nothing to do. On the stand-in the demo installs a card
// of the transport's interface class whose reads and writes go to the
// controller's Unix socket.
#ifndef HCI_DEMO_CARD_SETUP_H
#define HCI_DEMO_CARD_SETUP_H

#include <string>

#include "options.h"

// False, with why set, when no card could be put in place; the demo then
// still calls OpenCommPort, which finds no card.
bool PrepareCard(const DemoOptions& options, std::string* why);

#endif  // HCI_DEMO_CARD_SETUP_H
