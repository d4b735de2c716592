// hci-bridge's command line.
#ifndef HCI_BRIDGE_OPTIONS_H
#define HCI_BRIDGE_OPTIONS_H

#include <cstdint>
#include <string>

struct HciBridgeOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 8471;
    // Served beside TCP to this user only: a Unix socket's path on POSIX.
    std::string localEndpoint;
    // Stand-in build: the controller's Unix socket behind the simulated card.
    std::string controllerSocket = "/tmp/bt-server-bredr";
    // Windows: the transport DLL, by name as a host loads it.
    std::string libraryPath = "pcmcia_transport.dll";
    // 0: serve until stopped.
    unsigned clients = 0;
    bool stopAtEndOfInput = false;
    bool trace = false;
    bool help = false;
    bool version = false;
};

bool ParseHciBridgeOptions(int argc, char** argv, HciBridgeOptions* options, std::string* error);
const char* HciBridgeUsage();

#endif  // HCI_BRIDGE_OPTIONS_H
