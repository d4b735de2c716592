// The card behind the port, per client. On Windows it is whatever card the
// machine has (a card driver, or tools/card-bridge under Wine). On the
// stand-in, each client gets a simulated card connected afresh to the
// controller's Unix socket (for btvirt, a new controller per client), and
// the card goes when the client does.
#ifndef HCI_BRIDGE_CARD_H
#define HCI_BRIDGE_CARD_H

#include <string>

#include "hci_bridge_options.h"

// False, with why set, when no card could be put in place; the bridge then
// still calls OpenCommPort, which finds none.
bool InsertClientCard(const HciBridgeOptions& options, std::string* why);
// After CloseCommPort.
void RemoveClientCard();

#endif  // HCI_BRIDGE_CARD_H
