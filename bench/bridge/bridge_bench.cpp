// What hci-bridge and the transport cost a client, against the honest
// yardsticks: any process between a client and btvirt costs wake-ups, so the
// bridge is compared with socat and with a bare poll() relay (poll_relay.cpp)
// between the same endpoints, as well as with the client on btvirt's socket
// directly. The paths take turns within one run, in a rotating order; each
// run of a workload is a new connection and so a new BR/EDR controller.
//
//   7-byte events: Write Scan Enable commands, WINDOW of them outstanding at
//     any time, each answered by a 7-byte Command Complete; frames are the
//     events received.
//   full-size ACL: ACL frames of the controller's largest size (its Read
//     Buffer Size answer: 192 data bytes on btvirt's BR/EDR controller, which
//     drops its connection on frames much over 1000 bytes) sent in batches
//     of 8, one send each, each batch followed by a Read BD_ADDR whose
//     answer, in order behind them, says the controller has taken them;
//     frames are the ACL frames sent.
//   round trip: one Write Scan Enable outstanding at a time; frames are the
//     round trips, and each one's latency is kept for its p50 and p99.
//
//   bridge_bench                      the stand-in build of hci-bridge
//   bridge_bench --windows-bridge SCRIPT --prefix DIR
//                                     hci-bridge.exe under Wine, started by a
//                                     build tree's windows-bridge.sh; the
//                                     relays stay native
//
// Prints each turn's figures, then per workload the medians over the turns
// of the per-turn ratios.
//
// Every run starts with btvirt idle. socat lingers half a second after its
// client leaves, with only its sending side shut down, and meanwhile btvirt
// spins on the half-closed connection without sleeping; a run in that time
// finds a btvirt that never has to be woken, and was up to 1.9 times faster
// than the same path a second later.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "h4_client.h"
#include "poll_relay.h"
#include "private_btvirt.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int TURNS = 7;
constexpr int EVENT_COMMANDS = 20000;
constexpr int WINDOW = 16;
constexpr int ACL_FRAMES = 4000;
constexpr int ACL_BATCH = 8;
constexpr int ROUND_TRIPS = 4000;

const Bytes RESET = {0x01, 0x03, 0x0c, 0x00};
const Bytes WRITE_SCAN_ENABLE = {0x01, 0x1a, 0x0c, 0x01, 0x00};
const Bytes READ_BD_ADDR = {0x01, 0x09, 0x10, 0x00};
const Bytes READ_BUFFER_SIZE = {0x01, 0x05, 0x10, 0x00};

bool IsCommandComplete(const Bytes& packet, uint16_t opcode) {
    return packet.size() >= 6 && packet[0] == 0x04 && packet[1] == 0x0e &&
           (packet[4] | (packet[5] << 8)) == opcode;
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Each workload returns frames per second, or 0 on failure; latencies, if
// it measures them, in microseconds.
using Latencies = std::vector<double>;

double EventRate(H4Client& client, Latencies* /*latencies*/) {
    Bytes packet;
    if (!client.Send(RESET) || !client.NextPacket(&packet)) {
        return 0;
    }
    Bytes burst;
    for (int i = 0; i < WINDOW; ++i) {
        burst.insert(burst.end(), WRITE_SCAN_ENABLE.begin(), WRITE_SCAN_ENABLE.end());
    }
    const auto start = Clock::now();
    if (!client.Send(burst)) {
        return 0;
    }
    int sent = WINDOW;
    for (int received = 0; received < EVENT_COMMANDS; ++received) {
        if (!client.NextPacket(&packet) || packet.size() != 7 ||
            !IsCommandComplete(packet, 0x0c1a)) {
            return 0;
        }
        if (sent < EVENT_COMMANDS) {
            if (!client.Send(WRITE_SCAN_ENABLE)) {
                return 0;
            }
            ++sent;
        }
    }
    return EVENT_COMMANDS / Seconds(Clock::now() - start);
}

double AclRate(H4Client& client, Latencies* /*latencies*/) {
    Bytes packet;
    if (!client.Send(RESET) || !client.NextPacket(&packet)) {
        return 0;
    }
    if (!client.Send(READ_BUFFER_SIZE) || !client.NextPacket(&packet) ||
        !IsCommandComplete(packet, 0x1005) || packet.size() < 9) {
        return 0;
    }
    const std::size_t payload = packet[7] | (packet[8] << 8);
    Bytes frame = {0x02, 0x01, 0x00, static_cast<uint8_t>(payload & 0xff),
                   static_cast<uint8_t>(payload >> 8)};
    for (std::size_t i = 0; i < payload; ++i) {
        frame.push_back(static_cast<uint8_t>(i));
    }
    // btvirt loses its place when much more than a batch waits in its socket
    // and a read splits a packet: each batch is fenced by a Read BD_ADDR.
    const auto start = Clock::now();
    for (int done = 0; done < ACL_FRAMES; done += ACL_BATCH) {
        for (int i = 0; i < ACL_BATCH; ++i) {
            if (!client.Send(frame)) {
                return 0;
            }
        }
        if (!client.Send(READ_BD_ADDR)) {
            return 0;
        }
        do {
            if (!client.NextPacket(&packet)) {
                return 0;
            }
        } while (!IsCommandComplete(packet, 0x1009));
    }
    return ACL_FRAMES / Seconds(Clock::now() - start);
}

double RoundTripRate(H4Client& client, Latencies* latencies) {
    Bytes packet;
    if (!client.Send(RESET) || !client.NextPacket(&packet)) {
        return 0;
    }
    latencies->clear();
    const auto start = Clock::now();
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        const auto sentAt = Clock::now();
        if (!client.Send(WRITE_SCAN_ENABLE) || !client.NextPacket(&packet) ||
            !IsCommandComplete(packet, 0x0c1a)) {
            return 0;
        }
        latencies->push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count());
    }
    return ROUND_TRIPS / Seconds(Clock::now() - start);
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

enum PathIndex { DIRECT, BRIDGE, SOCAT, RELAY, PATHS };
const char* const PATH_NAMES[PATHS] = {"direct", "bridge", "socat", "relay"};

struct Workload {
    const char* name;
    double (*run)(H4Client&, Latencies*);
    bool timesEachFrame;
    // Per turn, per path.
    std::vector<double> rates[PATHS];
    std::vector<double> p50[PATHS];
    std::vector<double> p99[PATHS];
};

// Where a path's client connects: btvirt's socket, or a TCP port.
struct Endpoints {
    std::string controllerSocket;
    uint16_t port[PATHS] = {};
};

bool Connect(const Endpoints& endpoints, int path, H4Client* client, std::string* why) {
    return path == DIRECT ? client->ConnectUnix(endpoints.controllerSocket, why)
                          : client->ConnectTcp(endpoints.port[path], why);
}

// A port of 127.0.0.1 free just now, for socat to listen on.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    close(fd);
    return ntohs(where.sin_port);
}

bool WaitUntilListening(uint16_t port) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        close(fd);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The time btvirt's one thread has run, in nanoseconds, or -1.
long long RunTimeNs(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    return schedstat >> ns ? ns : -1;
}

// Waits, bounded, until btvirt has run less than 1 ms in 50 ms: every
// earlier connection let go.
bool WaitUntilIdle(pid_t btvirt) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    long long before = RunTimeNs(btvirt);
    while (before >= 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long long now = RunTimeNs(btvirt);
        if (now >= 0 && now - before < 1000000) {
            return true;
        }
        before = now;
    }
    return false;
}

uint16_t PortAfter(const std::string& line) {
    return static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
}

void PrintSummary(const Workload& workload) {
    std::vector<double> ratios[PATHS];
    std::vector<double> bridgeOverSocat;
    std::vector<double> bridgeOverRelay;
    for (std::size_t turn = 0; turn < workload.rates[DIRECT].size(); ++turn) {
        for (int path = BRIDGE; path < PATHS; ++path) {
            ratios[path].push_back(workload.rates[path][turn] / workload.rates[DIRECT][turn]);
        }
        bridgeOverSocat.push_back(workload.rates[BRIDGE][turn] / workload.rates[SOCAT][turn]);
        bridgeOverRelay.push_back(workload.rates[BRIDGE][turn] / workload.rates[RELAY][turn]);
    }
    std::printf(
        "%-14s / direct: bridge %.2f  socat %.2f  relay %.2f   bridge / socat %.2f   "
        "bridge / relay %.2f\n",
        workload.name, Median(ratios[BRIDGE]), Median(ratios[SOCAT]), Median(ratios[RELAY]),
        Median(bridgeOverSocat), Median(bridgeOverRelay));
    if (workload.timesEachFrame) {
        std::printf("%-14s p50/p99 us:", workload.name);
        for (int path = DIRECT; path < PATHS; ++path) {
            std::printf("  %s %.0f/%.0f", PATH_NAMES[path], Median(workload.p50[path]),
                        Median(workload.p99[path]));
        }
        std::vector<double> latencyRatio;
        for (std::size_t turn = 0; turn < workload.p50[BRIDGE].size(); ++turn) {
            latencyRatio.push_back(workload.p50[BRIDGE][turn] / workload.p50[RELAY][turn]);
        }
        std::printf("   bridge p50 / relay p50 %.2f\n", Median(latencyRatio));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--poll-relay") == 0) {
        return RunPollRelay(argv[2]);
    }
    std::string windowsScript;
    std::string prefix;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--windows-bridge") == 0) {
            windowsScript = argv[i + 1];
        } else if (std::strcmp(argv[i], "--prefix") == 0) {
            prefix = argv[i + 1];
        }
    }
    if (windowsScript.empty() != prefix.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: bridge_bench [--windows-bridge SCRIPT --prefix DIR]\n");
        return 64;
    }
    PrivateBtvirt btvirt;
    std::string why;
    if (!btvirt.Start(&why)) {
        std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
        return 1;
    }
    Endpoints endpoints;
    endpoints.controllerSocket = btvirt.BredrSocket();

    ChildProcess bridge;
    std::string line;
    const std::vector<std::string> bridgeCommand =
        windowsScript.empty()
            ? std::vector<std::string>{HCI_BRIDGE_PATH, "--port", "0", "--controller",
                                       endpoints.controllerSocket}
            : std::vector<std::string>{
                  "bash", windowsScript, "--prefix", prefix, endpoints.controllerSocket, "--port",
                  "0"};
    if (!bridge.Start(bridgeCommand, &why) ||
        !bridge.WaitForLine("hci-bridge: listening on 127.0.0.1:",
                            Clock::now() + std::chrono::seconds(120), &line)) {
        std::fprintf(stderr, "bridge_bench: the bridge did not start: %s%s\n", why.c_str(),
                     bridge.Err().c_str());
        return 1;
    }
    endpoints.port[BRIDGE] = PortAfter(line);

    ChildProcess socat;
    endpoints.port[SOCAT] = FreePort();
    if (!socat.Start({"socat",
                      "TCP-LISTEN:" + std::to_string(endpoints.port[SOCAT]) +
                          ",bind=127.0.0.1,reuseaddr,fork,nodelay",
                      "UNIX-CONNECT:" + endpoints.controllerSocket},
                     &why) ||
        !WaitUntilListening(endpoints.port[SOCAT])) {
        std::fprintf(stderr, "bridge_bench: socat did not start: %s%s\n", why.c_str(),
                     socat.Err().c_str());
        return 1;
    }
    ChildProcess relay;
    if (!relay.Start({"/proc/self/exe", "--poll-relay", endpoints.controllerSocket}, &why) ||
        !relay.WaitForLine("relay listening on 127.0.0.1:", Clock::now() + std::chrono::seconds(10),
                           &line)) {
        std::fprintf(stderr, "bridge_bench: the relay did not start: %s\n", why.c_str());
        return 1;
    }
    endpoints.port[RELAY] = PortAfter(line);

    Workload workloads[] = {{"7-byte events", EventRate, false, {}, {}, {}},
                            {"192-byte ACL", AclRate, false, {}, {}, {}},
                            {"round trip", RoundTripRate, true, {}, {}, {}}};
    for (int turn = 0; turn < TURNS; ++turn) {
        for (Workload& workload : workloads) {
            std::printf("turn %d  %-14s", turn + 1, workload.name);
            for (int step = 0; step < PATHS; ++step) {
                const int path = (turn + step) % PATHS;
                if (!WaitUntilIdle(btvirt.Pid())) {
                    std::fprintf(stderr, "\nbridge_bench: btvirt stayed busy between runs\n");
                    return 1;
                }
                H4Client client;
                Latencies latencies;
                double rate = 0;
                if (Connect(endpoints, path, &client, &why)) {
                    rate = workload.run(client, &latencies);
                }
                if (rate == 0) {
                    std::fprintf(stderr, "\nbridge_bench: %s through %s went wrong %s\n",
                                 workload.name, PATH_NAMES[path], why.c_str());
                    bridge.Signal(SIGINT);
                    int code = 0;
                    bridge.Wait(Clock::now() + std::chrono::seconds(10), &code);
                    std::fprintf(stderr, "%s%s\n", bridge.Out().c_str(), bridge.Err().c_str());
                    return 1;
                }
                workload.rates[path].push_back(rate);
                if (workload.timesEachFrame) {
                    workload.p50[path].push_back(Percentile(latencies, 0.5));
                    workload.p99[path].push_back(Percentile(latencies, 0.99));
                }
            }
            for (int path = DIRECT; path < PATHS; ++path) {
                std::printf("  %s %7.0f/s", PATH_NAMES[path], workload.rates[path].back());
            }
            if (workload.timesEachFrame) {
                std::printf("  p50 bridge %.0f relay %.0f us", workload.p50[BRIDGE].back(),
                            workload.p50[RELAY].back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    bridge.Signal(SIGINT);
    int exitCode = 0;
    bridge.Wait(Clock::now() + std::chrono::seconds(30), &exitCode);
    std::printf("medians of %d turns (%s bridge):\n", TURNS,
                windowsScript.empty() ? "stand-in" : "Windows");
    for (const Workload& workload : workloads) {
        PrintSummary(workload);
    }
    return 0;
}
