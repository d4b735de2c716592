// What hci-bridge and the transport cost a client, in frames per second:
// the same client, the same btvirt BR/EDR controller kind, once through the
// bridge (stand-in build, its card a connection to btvirt's socket) and once
// on btvirt's socket directly, taking turns within one run. Each turn is a
// new connection and so a new controller.
//
//   7-byte events: Write Scan Enable commands, WINDOW of them outstanding at
//     any time, each answered by a 7-byte Command Complete; frames are the
//     events received.
//   full-size ACL: ACL frames of the controller's largest size (its Read
//     Buffer Size answer: 192 data bytes on btvirt's BR/EDR controller, which
//     drops its connection on frames much over 1000 bytes) sent to the
//     controller in batches of 8, one send each, each batch followed by a
//     Read BD_ADDR whose answer, in order behind them, says the controller
//     has taken them; frames are the ACL frames sent.
//
// Prints each turn's figures, then per workload the median and best of
// bridge / direct.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "h4_client.h"
#include "private_btvirt.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int TURNS = 7;
constexpr int EVENT_COMMANDS = 20000;
constexpr int WINDOW = 16;
constexpr int ACL_FRAMES = 4000;
constexpr int ACL_BATCH = 8;

const Bytes WRITE_SCAN_ENABLE = {0x01, 0x1a, 0x0c, 0x01, 0x00};
const Bytes READ_BD_ADDR = {0x01, 0x09, 0x10, 0x00};

bool IsCommandComplete(const Bytes& packet, uint16_t opcode) {
    return packet.size() >= 6 && packet[0] == 0x04 && packet[1] == 0x0e &&
           (packet[4] | (packet[5] << 8)) == opcode;
}

// Events per second, or 0 on failure.
double EventRate(H4Client& client) {
    Bytes packet;
    if (!client.Send({0x01, 0x03, 0x0c, 0x00}) || !client.NextPacket(&packet)) {
        return 0;
    }
    Bytes burst;
    for (int i = 0; i < WINDOW; ++i) {
        burst.insert(burst.end(), WRITE_SCAN_ENABLE.begin(), WRITE_SCAN_ENABLE.end());
    }
    const auto start = Clock::now();
    int sent = 0;
    int received = 0;
    if (!client.Send(burst)) {
        return 0;
    }
    sent = WINDOW;
    while (received < EVENT_COMMANDS) {
        if (!client.NextPacket(&packet) || packet.size() != 7 ||
            !IsCommandComplete(packet, 0x0c1a)) {
            return 0;
        }
        ++received;
        if (sent < EVENT_COMMANDS) {
            if (!client.Send(WRITE_SCAN_ENABLE)) {
                return 0;
            }
            ++sent;
        }
    }
    return received / std::chrono::duration<double>(Clock::now() - start).count();
}

// ACL frames per second taken by the controller, or 0 on failure.
double AclRate(H4Client& client) {
    Bytes packet;
    if (!client.Send({0x01, 0x03, 0x0c, 0x00}) || !client.NextPacket(&packet)) {
        return 0;
    }
    if (!client.Send({0x01, 0x05, 0x10, 0x00}) || !client.NextPacket(&packet) ||
        !IsCommandComplete(packet, 0x1005) || packet.size() < 9) {
        return 0;
    }
    const std::size_t payload = packet[7] | (packet[8] << 8);
    Bytes frame = {0x02, 0x01, 0x00, static_cast<uint8_t>(payload & 0xff),
                   static_cast<uint8_t>(payload >> 8)};
    for (std::size_t i = 0; i < payload; ++i) {
        frame.push_back(static_cast<uint8_t>(i));
    }
    // Batches of ACL_BATCH frames, one send each, each batch fenced by a
    // Read BD_ADDR: btvirt loses its place when much more than that waits in
    // its socket and a read splits a packet.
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
    return ACL_FRAMES / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Workload {
    const char* name;
    double (*run)(H4Client&);
    std::vector<double> ratios;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    PrivateBtvirt btvirt;
    std::string why;
    if (!btvirt.Start(&why)) {
        std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
        return 1;
    }
    ChildProcess bridge;
    std::string line;
    if (!bridge.Start({HCI_BRIDGE_PATH, "--port", "0", "--controller", btvirt.BredrSocket()},
                      &why) ||
        !bridge.WaitForLine("hci-bridge: listening on 127.0.0.1:",
                            Clock::now() + std::chrono::seconds(10), &line)) {
        std::fprintf(stderr, "bridge_bench: the bridge did not start: %s%s\n", why.c_str(),
                     bridge.Err().c_str());
        return 1;
    }
    const uint16_t port = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));

    Workload workloads[] = {{"7-byte events", EventRate, {}}, {"full-size ACL", AclRate, {}}};
    for (int turn = 0; turn < TURNS; ++turn) {
        for (Workload& workload : workloads) {
            H4Client direct;
            H4Client bridged;
            if (!direct.ConnectUnix(btvirt.BredrSocket(), &why)) {
                std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
                return 1;
            }
            const double directRate = workload.run(direct);
            if (!bridged.ConnectTcp(port, &why)) {
                std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
                return 1;
            }
            const double bridgedRate = workload.run(bridged);
            if (directRate == 0 || bridgedRate == 0) {
                std::fprintf(stderr, "bridge_bench: %s: the controller's answers went wrong\n",
                             workload.name);
                int code = 0;
                bridge.Signal(SIGINT);
                bridge.Wait(Clock::now() + std::chrono::seconds(5), &code);
                std::fprintf(stderr, "%s%s\n", bridge.Out().c_str(), bridge.Err().c_str());
                return 1;
            }
            workload.ratios.push_back(bridgedRate / directRate);
            std::printf("turn %d  %-28s direct %9.0f frames/s  bridge %9.0f frames/s  ratio %.2f\n",
                        turn + 1, workload.name, directRate, bridgedRate, bridgedRate / directRate);
            std::fflush(stdout);
        }
    }
    bridge.Signal(SIGINT);
    int exitCode = 0;
    bridge.Wait(Clock::now() + std::chrono::seconds(10), &exitCode);
    for (const Workload& workload : workloads) {
        std::printf("%-28s bridge / direct: median %.2f, best %.2f (%d turns)\n", workload.name,
                    Median(workload.ratios),
                    *std::max_element(workload.ratios.begin(), workload.ratios.end()), TURNS);
    }
    return 0;
}
