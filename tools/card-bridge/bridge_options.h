// The card bridge's command line.
#ifndef CARD_BRIDGE_OPTIONS_H
#define CARD_BRIDGE_OPTIONS_H

#include <string>

struct BridgeOptions {
    unsigned short port = 0;  // TCP port on 127.0.0.1 where the controller is
    int slot = 0;             // the card's device: ROOT\BTCARD\<slot>
    bool once = false;        // stop when the first host has closed the card
};

// False, with why set, for a command line that is not understood.
bool ParseBridgeOptions(int argc, char** argv, BridgeOptions* options, std::string* why);

const char* BridgeUsage();

#endif  // CARD_BRIDGE_OPTIONS_H
