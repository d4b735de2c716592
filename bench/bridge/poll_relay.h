// The yardstick the bridge is held to: the least any relay between a TCP
// client and a controller's Unix socket can do. One thread, one poll() over
// both ends, each chunk read passed on whole in one write. One client at a
// time, each with a new connection to the controller.
#ifndef PCMCIA_BENCH_BRIDGE_POLL_RELAY_H
#define PCMCIA_BENCH_BRIDGE_POLL_RELAY_H

#include <string>

// Listens on a free port of 127.0.0.1, prints "relay listening on
// 127.0.0.1:PORT" and relays until killed. Returns only on failure.
int RunPollRelay(const std::string& controllerSocket);

#endif  // PCMCIA_BENCH_BRIDGE_POLL_RELAY_H
