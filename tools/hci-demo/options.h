// hci-demo's command line.
#ifndef HCI_DEMO_OPTIONS_H
#define HCI_DEMO_OPTIONS_H

#include <string>

#include "session.h"

struct DemoOptions {
    SessionOptions session;
    std::string capturePath;  // empty: no capture
    // Empty: the transport's own capture is left as the environment has it.
    std::string libraryCapturePath;
    bool showData = true;
    bool help = false;
    bool version = false;
    // Where the controller is: the Unix socket behind the stand-in's card
    // (non-Windows builds), the transport DLL to load (Windows builds).
    std::string controllerSocket = "/tmp/bt-server-bredr";
    std::string libraryPath = "pcmcia_transport.dll";
};

// False with error set when the command line is wrong.
bool ParseOptions(int argc, char** argv, DemoOptions* options, std::string* error);
const char* UsageText();

#endif  // HCI_DEMO_OPTIONS_H
