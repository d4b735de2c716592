// hci-bridge: serves the PC Card transport's port as an H4 byte stream on
// TCP, so that any host stack (or test tool) that speaks H4 over a socket
// can use the card. It loads the transport as a host does (by name on
// Windows, linked against the stand-in elsewhere) and serves one client at
// a time; see HciBridgeUsage for the command line.
#if defined(_WIN32)
#include <winsock2.h>

#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bridge_log.h"
#include "client_session.h"
#include "client_stream.h"
#include "hci_bridge_options.h"
#include "local_endpoint.h"
#include "session_slot.h"
#include "socket_io.h"
#include "text_format.h"
#include "transport_binding.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_UNAVAILABLE = 69;
constexpr int EXIT_SOFTWARE = 70;
// How often waits look at the stop request.
constexpr int STOP_CHECK_MS = 100;
// A new client that finds a session running gives it this long to see its
// client gone (one that closed and came straight back), and then, once the
// session is closing, this long to close the port.
constexpr std::chrono::milliseconds LEAVE_GRACE{1000};
constexpr std::chrono::seconds CLOSE_WAIT_LIMIT{5};
constexpr std::chrono::milliseconds WAIT_STEP{10};
// How long a stopping session may take, once to end by itself and once more
// after its port has been closed under it.
constexpr std::chrono::seconds SESSION_STOP_LIMIT{2};

std::atomic<bool> stopRequested{false};

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
    stopRequested.store(true);
    return TRUE;
}
void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
void OnStopSignal(int /*signal*/) { stopRequested.store(true); }
void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A card or client gone away is an error on the write, not the end of
    // the bridge.
    signal(SIGPIPE, SIG_IGN);
}
#endif

// Reads standard input to its end and then asks for a stop. Detached: a
// read that never ends must not keep the bridge from exiting.
void StopAtEndOfInput() {
    std::thread([] {
        char sink[256];
        while (std::fread(sink, 1, sizeof sink, stdin) > 0) {
        }
        stopRequested.store(true);
    }).detach();
}

void Refuse(std::unique_ptr<ClientStream> client, const std::string& peer, const char* why) {
    const std::string message = std::string("hci-bridge: refused: ") + why + "\n";
    client->SendAll(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    client->ShutDown();
    client.reset();
    LogLine("client " + peer + " refused: " + why);
}

// The endpoints clients connect to: TCP, and the owner-only one if asked for.
class Listeners {
  public:
    ~Listeners() {
        if (tcp_ != NO_SOCKET) {
            CloseSocket(tcp_);
        }
    }
    bool Open(const HciBridgeOptions& options, std::string* why) {
        if ((tcp_ = ListenOn(options.address, options.port, &port_, why)) == NO_SOCKET) {
            return false;
        }
        if (!options.localEndpoint.empty()) {
            local_ = LocalEndpoint::Listen(options.localEndpoint, why);
            return local_ != nullptr;
        }
        return true;
    }
    uint16_t Port() const { return port_; }
    // The owner-only endpoint's name; empty when there is none.
    std::string LocalName() const { return local_ == nullptr ? "" : local_->Name(); }
    // The next client, nullptr when none came within milliseconds (or the
    // one that came was refused: why says so) and broken set if waiting
    // failed.
    std::unique_ptr<ClientStream> Next(int milliseconds, std::string* peer, std::string* why,
                                       bool* broken) {
        why->clear();
        *broken = false;
        const int ready = WaitForConnection(
            tcp_, local_ == nullptr ? NO_WAIT_HANDLE : local_->Ready(), milliseconds);
        if (ready == WAIT_BROKEN) {
            *broken = true;
            *why = "waiting for clients failed: " + LastSocketError();
            return nullptr;
        }
        if (ready == LOCAL_CONNECTION) {
            return local_->Accept(peer, why, broken);
        }
        if (ready == TCP_CONNECTION) {
            const SocketHandle client = AcceptClient(tcp_, peer, why);
            return client == NO_SOCKET ? nullptr : SocketClientStream(client);
        }
        return nullptr;
    }

  private:
    SocketHandle tcp_ = NO_SOCKET;
    uint16_t port_ = 0;
    std::unique_ptr<LocalEndpoint> local_;
};

// Ends the running session within a bound: its client is cut off, which
// ends it unless the card holds it, in a send the card never takes; then a
// close from here ends that send. A session that outlives even that leaves
// the bridge no way to a clean exit.
void StopSession(const TransportEntryPoints& api, SessionSlot& slot) {
    slot.RequestStop();
    if (slot.WaitEnded(SESSION_STOP_LIMIT)) {
        return;
    }
    LogLine("the card has not taken the client's last frame: closing the port");
    api.CloseCommPort();
    if (!slot.WaitEnded(SESSION_STOP_LIMIT)) {
        LogLine("the session did not end after the port was closed; exiting");
        std::fflush(stdout);
        std::_Exit(EXIT_SOFTWARE);
    }
}

// Serves clients one at a time until a stop is asked for or the count of
// clients is reached; returns how many were served.
unsigned ServeClients(const TransportEntryPoints& api, const HciBridgeOptions& options,
                      Listeners& listeners, Traffic* total) {
    SessionSlot slot;
    unsigned served = 0;
    for (;;) {
        if (slot.Occupied() && !slot.Running()) {
            *total += slot.Collect();
        }
        if (stopRequested.load() ||
            (!slot.Occupied() && options.clients != 0 && served == options.clients)) {
            break;
        }
        std::string peer;
        std::string why;
        bool broken = false;
        std::unique_ptr<ClientStream> client = listeners.Next(STOP_CHECK_MS, &peer, &why, &broken);
        if (client == nullptr) {
            if (!why.empty()) {
                LogLine(why);
            }
            if (broken) {
                break;
            }
            continue;
        }
        // A client that comes back at once may find its last session still
        // closing the port: it waits for that, a bounded time, a stop
        // request ending the wait. One that finds another client served is
        // turned away after the short grace.
        const auto started = std::chrono::steady_clock::now();
        while (slot.Running() && !stopRequested.load()) {
            const auto waited = std::chrono::steady_clock::now() - started;
            if (waited > (slot.Closing() ? CLOSE_WAIT_LIMIT : LEAVE_GRACE)) {
                break;
            }
            slot.WaitEnded(WAIT_STEP);
        }
        if (slot.Running()) {
            Refuse(std::move(client), peer, "another client is using the card");
            continue;
        }
        if (slot.Occupied()) {
            *total += slot.Collect();
        }
        if (stopRequested.load() || (options.clients != 0 && served == options.clients)) {
            Refuse(std::move(client), peer, "the bridge is stopping");
            continue;
        }
        ++served;
        slot.Start(std::unique_ptr<ClientSession>(new ClientSession(api, options, &stopRequested)),
                   std::move(client), peer);
    }
    if (slot.Occupied()) {
        StopSession(api, slot);
        *total += slot.Collect();
    }
    return served;
}

}  // namespace

int main(int argc, char** argv) {
    HciBridgeOptions options;
    std::string why;
    if (!ParseHciBridgeOptions(argc, argv, &options, &why)) {
        std::fprintf(stderr, "hci-bridge: %s\n%s", why.c_str(), HciBridgeUsage());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(HciBridgeUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("hci-bridge %s\n", HCI_BRIDGE_VERSION);
        return 0;
    }
    EnableFrameTrace(options.trace);

    TransportEntryPoints api;
    if (!BindTransport(NATIVE_TRANSPORT_BINDING, options.libraryPath, &api, &why)) {
        LogLine(why);
        return EXIT_UNAVAILABLE;
    }
    Traffic total;
    unsigned served = 0;
    {
        Listeners listeners;
        if (!StartSockets(&why) || !listeners.Open(options, &why)) {
            LogLine(why);
            UnbindTransport();
            return EXIT_UNAVAILABLE;
        }
        CatchStopSignals();
        if (options.stopAtEndOfInput) {
            StopAtEndOfInput();
        }
        if (!listeners.LocalName().empty()) {
            LogLine("listening on " + listeners.LocalName() + " for this user only");
        }
        LogLine("listening on " + options.address + ":" + std::to_string(listeners.Port()));
        served = ServeClients(api, options, listeners, &total);
    }
    UnbindTransport();
    LogLine(hci::Format("stopped after %u client%s; ", served, served == 1 ? "" : "s") +
            DescribeTraffic(total));
    return 0;
}
