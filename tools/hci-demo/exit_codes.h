// How hci-demo ends: one code per kind of failure, so that a script can
// tell them apart. --help lists them; keep that text in step (options.cpp).
#ifndef HCI_DEMO_EXIT_CODES_H
#define HCI_DEMO_EXIT_CODES_H

#include <string>

enum ExitCode : int {
    EXIT_OK = 0,                 // session complete, every payload came back intact
    EXIT_USAGE = 1,              // bad command line
    EXIT_NO_CARD = 2,            // OpenCommPort found no card or could not open it
    EXIT_CONTROLLER_SILENT = 3,  // an awaited event did not arrive in time
    EXIT_COMMAND_FAILED = 4,     // the controller answered a command with an error status
    EXIT_DATA_MISMATCH = 5,      // an ACL payload was lost, corrupted or out of order
    EXIT_PEER_NOT_FOUND = 6,     // the inquiry ended without finding the peer
    EXIT_CAPTURE_FAILED = 7,     // the capture file could not be written
    EXIT_TRANSPORT_FAILED = 8,  // library not loaded, a send cut short, a record for another device
    EXIT_PROTOCOL_ERROR = 9,    // the controller sent something malformed or dropped the link
};

// What a step of the session came to: EXIT_OK, or a failure and why.
struct Outcome {
    ExitCode code = EXIT_OK;
    std::string message;

    bool Succeeded() const { return code == EXIT_OK; }
    static Outcome Ok() { return {}; }
    static Outcome Fail(ExitCode code, std::string message) { return {code, std::move(message)}; }
};

// The short name of a failure kind, which starts the one-line message.
const char* ExitCodeName(ExitCode code);

#endif  // HCI_DEMO_EXIT_CODES_H
