/*
 * Reads the arguments from left to right into the caller's BridgeOptions and stops at the first
 * one it cannot use, with the reason in why. An option that is absent leaves its field as it was,
 * and a repeated one overrides the earlier value. After a failure, options may already hold values
 * from earlier arguments.
 */
#include "bridge_options.h"

#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number within [low, high].
bool ParseNumber(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // Text without digits leaves end at text, and "80x" leaves it at the x. A number too big for
    // long is clamped by strtol and then fails the range check.
    if (end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

const char* BridgeUsage() {
    return "usage: card-bridge --port PORT [--slot N] [--once]\n"
           "  --port PORT  the controller's TCP port on 127.0.0.1\n"
           "  --slot N     register the card as ROOT\\BTCARD\\N (0 to 9999, default 0)\n"
           "  --once       stop when the first host has closed the card\n";
}

bool ParseBridgeOptions(int argc, char** argv, BridgeOptions* options, std::string* why) {
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        // A final --port or --slot without a value matches no branch and is reported as not
        // understood.
        const bool hasValue = i + 1 < argc;
        long value = 0;
        if (std::strcmp(option, "--port") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 1, 65535, &value)) {
                *why = std::string("not a TCP port: ") + argv[i];
                return false;
            }
            options->port = static_cast<unsigned short>(value);
            havePort = true;
        } else if (std::strcmp(option, "--slot") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 0, 9999, &value)) {
                *why = std::string("not a slot number: ") + argv[i];
                return false;
            }
            options->slot = static_cast<int>(value);
        } else if (std::strcmp(option, "--once") == 0) {
            options->once = true;
        } else {
            *why = std::string("not understood: ") + option;
            return false;
        }
    }
    if (!havePort) {
        *why = "--port is needed";
        return false;
    }
    return true;
}
