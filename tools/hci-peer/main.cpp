// hci-peer: the remote device for hci-demo, on a second connection to
// btvirt. Prints "hci-peer: ready ADDR" once it can be found and connected
// to, echoes ACL data, and on exit prints what it received.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

const char* USAGE =
    "usage: hci-peer [options]\n"
    "\n"
    "Plays the remote device for hci-demo on its own btvirt controller:\n"
    "discoverable and connectable, accepts connections, echoes ACL data.\n"
    "Runs until SIGINT/SIGTERM, or with --once until the first disconnection.\n"
    "\n"
    "options:\n"
    "  --socket PATH     the controller's Unix socket (default /tmp/bt-server-bredr)\n"
    "  --once            end after the first link is disconnected\n"
    "  --idle-limit MS   give up when the controller is silent this long (default 120000)\n"
    "  --timeout MS      longest wait for a command's answer (default 5000)\n"
    "  --verbose         print every packet\n"
    "  --corrupt-echo N  flip a byte in the echo of the Nth ACL packet (for tests)\n"
    "  --help            this text\n";

// Accepts a whole decimal number from 1 to 3600000, which is one hour in milliseconds. On failure
// *value is left untouched.
bool ParseMilliseconds(const char* text, std::chrono::milliseconds* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover error would
    // make good input look bad.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // end == text catches text without digits and *end catches a tail: "250" passes, while "250ms"
    // stops at the m and is refused.
    if (errno != 0 || end == text || *end != '\0' || parsed < 1 || parsed > 3600000) {
        return false;
    }
    *value = std::chrono::milliseconds(parsed);
    return true;
}

bool ParseCount(const char* text, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // Zero is refused because PeerOptions keeps it for "corrupt no echo".
    if (errno != 0 || end == text || *end != '\0' || parsed == 0) {
        return false;
    }
    *value = parsed;
    return true;
}

// Fills *options from left to right, so a repeated option keeps its last value. The first bad
// option ends parsing with a message.
bool ParseOptions(int argc, char** argv, PeerOptions* options, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Null after the last argument. An option that lacks its value, or whose value does not
        // parse, then matches no branch and ends in the error below.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Parsing goes on after --help, so a bad option behind it still gives the usage error.
        if (option == "--help" || option == "-h") {
            *help = true;
        } else if (option == "--once") {
            options->once = true;
        } else if (option == "--verbose") {
            options->verbose = true;
        } else if (option == "--socket" && value != nullptr) {
            options->socketPath = value;
            // Steps over the value, which would otherwise be read as the next option.
            ++i;
        } else if (option == "--idle-limit" && value != nullptr &&
                   ParseMilliseconds(value, &options->idleLimit)) {
            ++i;
        } else if (option == "--corrupt-echo" && value != nullptr &&
                   ParseCount(value, &options->corruptEcho)) {
            ++i;
        } else if (option == "--timeout" && value != nullptr &&
                   ParseMilliseconds(value, &options->commandTimeout)) {
            ++i;
        } else {
            std::fprintf(stderr, "hci-peer: bad option %s%s%s\n", option.c_str(),
                         value != nullptr ? " " : "", value != nullptr ? value : "");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    PeerOptions options;
    bool help = false;
    if (!ParseOptions(argc, argv, &options, &help)) {
        std::fputs(USAGE, stderr);
        return PEER_USAGE;
    }
    if (help) {
        std::fputs(USAGE, stdout);
        return PEER_OK;
    }

    // The stop signals stay blocked except while the peer waits for the
    // controller, so none can arrive between checking the flag and waiting.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    // The previous mask is saved in waitMask. Taking both signals out of it lets them through
    // during a wait even if the parent process had them blocked.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    // The handler is installed while the signals are blocked, so one that arrives in between stays
    // pending and meets the handler, not the default action. No SA_RESTART is set.
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The peer keeps a reference to stopRequested, so it sees what the handler writes.
    Peer peer(options, stopRequested, waitMask);
    std::string why;
    PeerExit result = peer.Start(&why);
    if (result == PEER_OK) {
        result = peer.Serve(&why);
    }
    // The totals are printed after a failure too. If Start failed they are all zero, since only
    // Serve's handlers count.
    const PeerTotals& totals = peer.Totals();
    std::printf(
        "hci-peer: %llu connection(s), received %llu ACL packets, %llu payload bytes, "
        "CRC-32 0x%08x, echoed %llu\n",
        static_cast<unsigned long long>(totals.connections),
        static_cast<unsigned long long>(totals.receivedPackets),
        static_cast<unsigned long long>(totals.receivedBytes), totals.receivedCrc,
        static_cast<unsigned long long>(totals.echoedPackets));
    // Flushed before the error text goes to stderr, so the two keep their order when they share an
    // output.
    std::fflush(stdout);
    if (result != PEER_OK) {
        std::fprintf(stderr, "hci-peer: %s\n", why.c_str());
    }
    // The PeerExit value is the process's exit status, so a script can tell the failures apart.
    return result;
}
