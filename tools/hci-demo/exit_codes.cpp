/*
 * Turns an exit code into the short phrase that Finish in main.cpp prints after the program name
 * when a run fails.
 */
#include "exit_codes.h"

const char* ExitCodeName(ExitCode code) {
    switch (code) {
        case EXIT_OK:
            return "ok";
        case EXIT_USAGE:
            return "usage";
        case EXIT_NO_CARD:
            return "no card";
        case EXIT_CONTROLLER_SILENT:
            return "controller silent";
        case EXIT_COMMAND_FAILED:
            return "command failed";
        case EXIT_DATA_MISMATCH:
            return "data mismatch";
        case EXIT_PEER_NOT_FOUND:
            return "peer not found";
        case EXIT_CAPTURE_FAILED:
            return "capture failed";
        case EXIT_TRANSPORT_FAILED:
            return "transport failed";
        case EXIT_PROTOCOL_ERROR:
            return "protocol error";
    }
    // Reached only by a value outside the enumerators, so the caller still gets a printable
    // string.
    return "failed";
}
