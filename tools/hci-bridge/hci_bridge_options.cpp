/*
 * Turns the command line into an HciBridgeOptions and supplies the help text. The parser walks the
 * arguments once, checks each value before storing it, and stops at the first argument it cannot
 * use, with a message in error. Options stored before that point stay set, so a false result can
 * leave the structure partly filled. An option given twice keeps its last value.
 */
#include "hci_bridge_options.h"

#include <cstdlib>
#include <cstring>

namespace {

// Accepts text only if all of it is a decimal number no larger than largest, and writes value only
// then. The caller's limit must be below ULONG_MAX, because strtoul returns that for a number too
// big to hold, and the comparison with largest is what refuses it.
bool ParseNumber(const char* text, unsigned long largest, unsigned long* value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    // strtoul stops at the first character it cannot use, so 80x leaves end at the x and is
    // refused. It also accepts a minus sign, hence the separate test, which turns away even -0.
    if (*end != '\0' || text[0] == '-' || parsed > largest) {
        return false;
    }
    *value = parsed;
    return true;
}

// Four decimal numbers from 0 to 255 between dots: the only form both
// socket libraries read the same way. Names (localhost) and IPv6 are not
// served.
bool IsDottedQuad(const char* text) {
    for (int part = 0; part < 4; ++part) {
        // Parts 1 to 3 must start with a dot, which is stepped over here; part 0 must not have
        // one.
        if (part > 0 && *text++ != '.') {
            return false;
        }
        int digits = 0;
        int value = 0;
        // Stopping after three digits keeps value at 999 or less. In 1234.0.0.1 the loop leaves
        // the 4 unread, and the next part fails because it finds the 4 where its dot should be.
        while (*text >= '0' && *text <= '9' && digits < 3) {
            value = value * 10 + (*text++ - '0');
            ++digits;
        }
        // No digits means an empty part, as in 1..2.3; the value test refuses 256.
        if (digits == 0 || value > 255) {
            return false;
        }
    }
    // Text left after the fourth part, as in 1.2.3.4.5, makes the address invalid.
    return *text == '\0';
}

}  // namespace

// The defaults, option names and exit statuses are plain text here, not built from the code that
// applies them, so a change to one of those has to be repeated in this string.
const char* HciBridgeUsage() {
    return "usage: hci-bridge [--port PORT] [--address ADDRESS] [--local NAME]\n"
           "                  [--controller SOCKET] [--library DLL] [--clients N]\n"
           "                  [--stop-at-eof] [--trace]\n"
           "Serves the PC Card transport's port as an H4 byte stream on TCP, to one\n"
           "client at a time: the port is opened when a client connects and closed\n"
           "when it leaves. Every local user of the machine can reach the TCP port.\n"
           "  --port PORT          TCP port (default 8471; 0 takes a free one)\n"
           "  --address ADDRESS    IPv4 address to listen on (default 127.0.0.1: this\n"
           "                       machine only; any other exposes the card)\n"
           "  --local NAME         also serve an endpoint that only the user running\n"
           "                       the bridge can use: on Windows the named pipe\n"
           "                       \\\\.\\pipe\\NAME, in the stand-in build a Unix socket\n"
           "                       at the path NAME\n"
           "  --controller SOCKET  stand-in build: the controller's Unix socket behind\n"
           "                       the simulated card (default /tmp/bt-server-bredr)\n"
           "  --library DLL        Windows: the transport to load (default\n"
           "                       pcmcia_transport.dll)\n"
           "  --clients N          stop once N clients have been served\n"
           "  --stop-at-eof        stop at the end of standard input as at Ctrl-C\n"
           "  --trace              one decoded line per frame, '<' to the card,\n"
           "                       '>' from it\n"
           "  --version, --help\n"
           "Prints \"hci-bridge: listening on ADDRESS:PORT\" once it serves, a line per\n"
           "client, and the frames and bytes each way when it stops. Exit status: 0\n"
           "after a stop, 64 for a command line it does not understand, 69 when it\n"
           "cannot listen or load the transport.\n";
}

// Writes error only when it returns false.
bool ParseHciBridgeOptions(int argc, char** argv, HciBridgeOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        // Looked up for every option, but only those that take a value move i past it. It is null
        // when the option is the last argument, so each such branch must refuse null before using
        // it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        // Returns false so that a branch can set the message and leave in one statement.
        auto needs = [&](const char* what) {
            *error = std::string(option) + " needs " + what;
            return false;
        };
        if (std::strcmp(option, "--port") == 0) {
            // ParseNumber also refuses the null of a missing value. The limit of 65535 is what
            // makes the cast to 16 bits lossless, and 0 passes as a valid port.
            if (!ParseNumber(value, 65535, &number)) {
                return needs("a port from 0 to 65535");
            }
            options->port = static_cast<uint16_t>(number);
            ++i;
        } else if (std::strcmp(option, "--address") == 0) {
            // The null test has to come first, since IsDottedQuad reads the text straight away.
            if (value == nullptr || !IsDottedQuad(value)) {
                return needs("an IPv4 address such as 127.0.0.1");
            }
            options->address = value;
            ++i;
        } else if (std::strcmp(option, "--local") == 0) {
            // Stricter than --controller and --library, which refuse only a missing value: an
            // empty name is turned away too.
            if (value == nullptr || *value == '\0') {
                return needs("a socket path");
            }
            options->localEndpoint = value;
            ++i;
        } else if (std::strcmp(option, "--controller") == 0) {
            if (value == nullptr) {
                return needs("a socket path");
            }
            options->controllerSocket = value;
            ++i;
        } else if (std::strcmp(option, "--library") == 0) {
            if (value == nullptr) {
                return needs("a library name");
            }
            options->libraryPath = value;
            ++i;
        } else if (std::strcmp(option, "--clients") == 0) {
            // ParseNumber has no lower limit, so 0 is refused here.
            if (!ParseNumber(value, 1000000, &number) || number == 0) {
                return needs("a count from 1");
            }
            options->clients = static_cast<unsigned>(number);
            ++i;
        } else if (std::strcmp(option, "--stop-at-eof") == 0) {
            options->stopAtEndOfInput = true;
        } else if (std::strcmp(option, "--trace") == 0) {
            options->trace = true;
        } else if (std::strcmp(option, "--help") == 0) {
            // Only sets a flag, as --version does: parsing goes on, and a bad option later in the
            // line still makes the whole call fail.
            options->help = true;
        } else if (std::strcmp(option, "--version") == 0) {
            options->version = true;
        } else {
            *error = std::string("unknown option ") + option;
            return false;
        }
    }
    return true;
}
