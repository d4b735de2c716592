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
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bridge_log.h"
#include "client_session.h"
#include "hci_bridge_options.h"
#include "socket_io.h"
#include "text_format.h"
#include "transport_binding.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_UNAVAILABLE = 69;
constexpr int STOP_CHECK_MS = 100;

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

void RefuseBusy(SocketHandle client, const std::string& peer) {
    static const char message[] = "hci-bridge: refused: another client is using the card\n";
    SendAll(client, reinterpret_cast<const uint8_t*>(message), sizeof message - 1);
    ShutDown(client);
    CloseSocket(client);
    LogLine("client " + peer + " refused: another client is using the card");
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
    uint16_t port = 0;
    SocketHandle listener = NO_SOCKET;
    if (!StartSockets(&why) ||
        (listener = ListenOn(options.address, options.port, &port, &why)) == NO_SOCKET) {
        LogLine(why);
        UnbindTransport();
        return EXIT_UNAVAILABLE;
    }
    CatchStopSignals();
    if (options.stopAtEndOfInput) {
        StopAtEndOfInput();
    }
    LogLine("listening on " + options.address + ":" + std::to_string(port));

    // The session runs on its own thread so that a second client can be
    // turned away while the first is served.
    std::atomic<bool> sessionRunning{false};
    std::thread sessionThread;
    Traffic total;
    unsigned served = 0;
    std::unique_ptr<ClientSession> session;
    auto collect = [&] {
        if (sessionThread.joinable()) {
            sessionThread.join();
            total += session->TrafficSoFar();
            session.reset();
        }
    };
    for (;;) {
        if (!sessionRunning.load()) {
            collect();
            if (stopRequested.load() || (options.clients != 0 && served == options.clients)) {
                break;
            }
        }
        const int ready = WaitReadable(listener, STOP_CHECK_MS);
        if (ready < 0) {
            LogLine("waiting for clients failed: " + LastSocketError());
            stopRequested.store(true);
            continue;
        }
        if (ready == 0 || stopRequested.load()) {
            continue;
        }
        std::string peer;
        const SocketHandle client = AcceptClient(listener, &peer, &why);
        if (client == NO_SOCKET) {
            LogLine(why);
            continue;
        }
        if (sessionRunning.load()) {
            RefuseBusy(client, peer);
            continue;
        }
        collect();
        ++served;
        session.reset(new ClientSession(api, options, &stopRequested));
        sessionRunning.store(true);
        sessionThread = std::thread([&sessionRunning, &session, client, peer] {
            const std::string closing = session->Run(client, peer);
            // Free for the next client before saying so: a client that
            // connects on reading the line must not be turned away.
            sessionRunning.store(false);
            LogLine(closing);
        });
    }
    CloseSocket(listener);
    UnbindTransport();
    LogLine(hci::Format("stopped after %u client%s; ", served, served == 1 ? "" : "s") +
            DescribeTraffic(total));
    return 0;
}
