// card-bridge: a PC Card for the transport under Wine, whose controller is
// reached over TCP. It registers a card of the transport's interface class
// with SetupAPI as present, serves the card's path as a named pipe, relays
// bytes both ways between the host that opens the card and the controller
// at 127.0.0.1:PORT, and removes the card again when it stops.
//
//   card-bridge --port PORT [--slot N] [--once]
//
//   --port PORT  the controller's TCP port on 127.0.0.1. BlueZ's btvirt is
//                reached through socat on the Linux side, for example
//                socat TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr UNIX-CONNECT:/tmp/bt-server-bredr
//                (each connection is a new emulated controller)
//   --slot N     the card's device is ROOT\BTCARD\N (0 to 9999, default 0)
//   --once       stop once the first host that opened the card has closed it
//
// Once the card is in it prints "card-bridge: ready <interface path>" on
// stdout. It stops when the controller's end closes, on Ctrl-C, or with
// --once when the host is done, and then prints "card-bridge: stopped
// (<why>)". Exit status: 0 after a stop, 1 for a command line it does not
// understand, 2 when the link or the card could not be set up, 3 when it
// is not running under Wine.
//
// It is a test fixture for Wine prefixes only: to start clean it removes
// every device of the transport's interface class, which on a real Windows
// machine would remove the real card's device. So it refuses to run unless
// Wine's ntdll is beneath it.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bridge_options.h"
#include "bridged_card.h"
#include "tcp_link.h"

namespace {

constexpr int kReceiveChunk = 64 * 1024;

TcpLink* activeLink = nullptr;

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
    if (activeLink != nullptr) {
        activeLink->ShutDown();
    }
    return TRUE;
}

// Cuts the link once the host has opened the card and closed it again.
void StopWhenHostIsDone(PipeCardServer* server, TcpLink* link, const std::atomic<bool>* stopping,
                        std::atomic<bool>* hostDone) {
    while (!stopping->load()) {
        if (server->WaitClientsGone(1, std::chrono::milliseconds(500))) {
            hostDone->store(true);
            link->ShutDown();
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!RunningUnderWine()) {
        fprintf(stderr,
                "card-bridge: a test fixture for Wine; it removes every card of the transport's"
                " class, so it does not run on Windows\n");
        return 3;
    }
    BridgeOptions options;
    std::string why;
    if (!ParseBridgeOptions(argc, argv, &options, &why)) {
        fprintf(stderr, "card-bridge: %s\n%s", why.c_str(), BridgeUsage());
        return 1;
    }

    TcpLink link;
    if (!link.Connect(options.port, &why)) {
        fprintf(stderr, "card-bridge: %s\n", why.c_str());
        return 2;
    }
    std::atomic<bool> hostLinkBroken{false};
    BridgedCard card;
    const bool inserted = card.Insert(
        options.slot,
        [&](const uint8_t* bytes, std::size_t count) {
            if (!link.SendAll(bytes, count)) {
                hostLinkBroken.store(true);
                link.ShutDown();
            }
        },
        &why);
    if (!inserted) {
        fprintf(stderr, "card-bridge: putting the card in: %s\n", why.c_str());
        return 2;
    }
    activeLink = &link;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    printf("card-bridge: ready %s\n", card.InterfacePath().c_str());
    fflush(stdout);

    std::atomic<bool> stopping{false};
    std::atomic<bool> hostDone{false};
    std::thread watcher;
    if (options.once) {
        watcher = std::thread(StopWhenHostIsDone, &card.Server(), &link, &stopping, &hostDone);
    }
    std::vector<uint8_t> buffer(kReceiveChunk);
    int received = 0;
    while ((received = link.Receive(buffer.data(), kReceiveChunk)) > 0) {
        card.Server().Send({Bytes(buffer.begin(), buffer.begin() + received)});
    }
    stopping.store(true);
    if (watcher.joinable()) {
        watcher.join();
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    activeLink = nullptr;
    card.Remove();

    const char* reason = hostDone.load()         ? "the host closed the card"
                         : hostLinkBroken.load() ? "the controller's link broke"
                         : received == 0         ? "the controller's end closed"
                                                 : "the controller's link failed";
    printf("card-bridge: stopped (%s)\n", reason);
    fflush(stdout);
    return 0;
}
