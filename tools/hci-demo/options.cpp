/*
 * Turns the command line into a DemoOptions and holds the help text. ParseOptions walks the
 * arguments from left to right and writes each accepted value straight into the caller's struct,
 * so defaults survive where no option is given and a repeated option takes its last value. The
 * first bad argument ends the walk with a message, and the struct may then be partly filled.
 * Numeric values pass through ParseNumber, which checks form and range together.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Accepts a decimal number that runs to the end of the text and lies within low..high, and writes
// value only then. For 1..48, "48" passes, while "49", "4x" and "0x10" fail, the last because base
// 10 parsing stops at the x.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
    // Without this test an empty text would parse as 0 and pass wherever the range includes 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would make a good number fail.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

// The defaults quoted here are typed by hand, so a change to one, such as the socket path in
// DemoOptions, has to be repeated in the text. The platform switch lists the same option that
// ParseOptions accepts in that build.
const char* UsageText() {
    return "usage: hci-demo [options]\n"
           "\n"
           "A host session through the PC Card transport: reset the controller, read\n"
           "its version, address and buffer sizes, find the peer by inquiry, connect,\n"
           "send it ACL payloads of every size from 0 to the controller's largest\n"
           "(the peer echoes each one back, and every echo is checked), disconnect.\n"
           "Prints one line per packet and a summary.\n"
           "\n"
           "options:\n"
           "  --capture FILE        write a btsnoop (H4) capture of every packet\n"
           "  --library-capture FILE\n"
           "                        have the transport write its own capture there\n"
           "                        (BTSnoop, monitor format, with its notes)\n"
           "  --peer ADDR           connect to this device (default: the first found)\n"
           "  --timeout MS          longest wait for each awaited event (default 5000)\n"
           "  --inquiry-length N    inquiry length in units of 1.28 s (default 4)\n"
           "  --rounds N            send every payload size N times (default 1)\n"
           "  --no-data-trace       leave ACL packets out of the trace (not the capture)\n"
#if defined(_WIN32)
           "  --library PATH        the transport DLL (default pcmcia_transport.dll)\n"
#else
           "  --socket PATH         the controller's Unix socket, put behind the\n"
           "                        stand-in's card (default /tmp/bt-server-bredr)\n"
#endif
           "  --version             print the version and stop\n"
           "  --help                this text\n"
           "\n"
           "exit codes:\n"
           "  0  the session completed and every payload came back intact\n"
           "  1  bad command line\n"
           "  2  no card: OpenCommPort found no card or could not open it\n"
           "  3  controller silent: an awaited event did not arrive in time\n"
           "  4  command failed: the controller answered with an error status\n"
           "  5  data mismatch: an ACL payload was lost, corrupted or reordered\n"
           "  6  peer not found: the inquiry ended without finding the peer\n"
           "  7  capture failed: the capture file could not be written\n"
           "  8  transport failed: library not loaded, a send cut short, a packet\n"
           "     handed over for another device\n"
           "  9  protocol error: the controller sent something malformed, or the\n"
           "     link dropped\n";
}

bool ParseOptions(int argc, char** argv, DemoOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // This only looks ahead. The next argument is consumed when an option calls needValue;
        // otherwise the loop reads it as an option of its own.
        const std::string value = hasValue ? argv[i + 1] : "";
        long number = 0;
        auto needValue = [&]() {
            if (!hasValue) {
                *error = option + " needs a value";
                return false;
            }
            // Steps over the value. For "--rounds 3 --help", i moves from 1 to 2 here and the loop
            // goes on at 3. A value that begins with dashes is taken as it stands, so "--capture
            // --help" names a file.
            ++i;
            return true;
        };
        if (option == "--help" || option == "-h") {
            // Only a flag is set and the walk goes on, so a bad argument after --help still gives
            // a usage error.
            options->help = true;
        } else if (option == "--version") {
            options->version = true;
        } else if (option == "--no-data-trace") {
            options->showData = false;
        } else if (option == "--capture") {
            if (!needValue()) {
                return false;
            }
            options->capturePath = value;
        } else if (option == "--library-capture") {
            if (!needValue()) {
                return false;
            }
            options->libraryCapturePath = value;
        } else if (option == "--peer") {
            if (!needValue()) {
                return false;
            }
            if (!hci::ParseBdAddr(value, &options->session.peer)) {
                *error = "--peer wants an address like 00:01:AA:01:00:42, not " + value;
                return false;
            }
            // Set only after the address has parsed, because Discover compares against peer
            // whenever this flag is true.
            options->session.havePeer = true;
        } else if (option == "--timeout") {
            if (!needValue()) {
                return false;
            }
            // The upper limit is ten minutes: 600000 ms is 600 s.
            if (!ParseNumber(value, 1, 600000, &number)) {
                *error = "--timeout wants milliseconds from 1 to 600000, not " + value;
                return false;
            }
            options->session.eventTimeout = std::chrono::milliseconds(number);
        } else if (option == "--inquiry-length") {
            if (!needValue()) {
                return false;
            }
            // 0x30 is the 48 of the message. At 1.28 s a unit that is 61.44 s of inquiry, and the
            // value fits the cast to uint8_t below.
            if (!ParseNumber(value, 1, 0x30, &number)) {
                *error = "--inquiry-length wants 1 to 48, not " + value;
                return false;
            }
            options->session.inquiryLength = static_cast<uint8_t>(number);
        } else if (option == "--rounds") {
            if (!needValue()) {
                return false;
            }
            // The range fits the 32-bit field. Exchange multiplies it by the number of payload
            // sizes in 64 bits, so a million rounds do not overflow there.
            if (!ParseNumber(value, 1, 1000000, &number)) {
                *error = "--rounds wants 1 to 1000000, not " + value;
                return false;
            }
            options->session.rounds = static_cast<uint32_t>(number);
#if defined(_WIN32)
        } else if (option == "--library") {
            if (!needValue()) {
                return false;
            }
            options->libraryPath = value;
#else
        } else if (option == "--socket") {
            if (!needValue()) {
                return false;
            }
            options->controllerSocket = value;
#endif
        } else {
            *error = "unknown option " + option;
            // A bare word ends up here too, since no positional arguments are taken.
            return false;
        }
    }
    return true;
}
