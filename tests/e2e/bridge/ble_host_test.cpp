// The proof with a host stack none of us wrote: ble-host (from the npm
// registry, pinned in tests/e2e/ble-host) as an LE central reaches its
// controller only through hci-bridge and the transport; a second ble-host,
// the peripheral, sits on its own controller of the same btvirt. The central
// scans, connects, discovers, reads, writes a long value, exchanges the MTU,
// subscribes and checks thousands of notifications of every size byte for
// byte. The packets and bytes the central's stream carried each way must be
// exactly what the bridge counted to and from the card: every frame went to
// the card once, every record came back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "bridge_run.h"
#include "private_btvirt.h"

namespace {

constexpr int NOTIFICATIONS = 3000;
constexpr const char* ROLE_TIMEOUT_MS = "100000";

std::string BleHostScript(const char* name) { return std::string(BLE_HOST_DIR) + "/" + name; }

bool BleHostInstalled() {
    struct stat info {};
    return stat((std::string(BLE_HOST_DIR) + "/node_modules/ble-host/package.json").c_str(),
                &info) == 0;
}

// "sent P packets B bytes, received P packets B bytes" from the central, and
// "to the card P frames B bytes, to the client P frames B bytes" from the
// bridge, as four numbers.
std::vector<uint64_t> NumbersAfter(const std::string& text, const std::string& key) {
    std::vector<uint64_t> numbers;
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return numbers;
    }
    std::istringstream words(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
    std::string word;
    while (words >> word) {
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
            numbers.push_back(std::stoull(word));
        }
    }
    return numbers;
}

// What one central/peripheral session printed, each side with its exit code.
struct BleSession {
    int centralExit = -1;
    std::string centralSaid;
    int peripheralExit = -1;
    std::string peripheralSaid;
    int bridgeExit = -1;
    std::string bridgeSaid;
};

// Runs the session with count notifications through a bridge started with
// bridgeOptions (which serves one client); a fatal failure if a side does
// not start or end.
void RunBleSession(int notifications, const std::vector<std::string>& bridgeOptions,
                   BleSession* session) {
    ASSERT_TRUE(BleHostInstalled())
        << "ble-host is not installed in " << BLE_HOST_DIR << " (bash scripts/install-deps.sh)";
    PrivateBtvirt btvirt;
    std::string why;
    ASSERT_TRUE(btvirt.Start(&why)) << why;
    RunningBridge bridge;
    ASSERT_TRUE(bridge.Start(btvirt.LeSocket(), bridgeOptions, &why)) << why;

    const std::string count = std::to_string(notifications);
    ChildProcess peripheral;
    ASSERT_TRUE(peripheral.Start(
        {"node", BleHostScript("peripheral.js"), "--controller", "unix:" + btvirt.LeSocket(),
         "--count", count, "--timeout-ms", ROLE_TIMEOUT_MS},
        &why))
        << why;
    std::string line;
    ASSERT_TRUE(peripheral.WaitForLine("peripheral: advertising", BridgeDeadline(), &line))
        << peripheral.Out() << peripheral.Err();

    ChildProcess central;
    ASSERT_TRUE(central.Start({"node", BleHostScript("central.js"), "--controller",
                               "tcp:127.0.0.1:" + std::to_string(bridge.Port()), "--count", count,
                               "--timeout-ms", ROLE_TIMEOUT_MS},
                              &why))
        << why;
    ASSERT_TRUE(central.Wait(BridgeDeadline(), &session->centralExit));
    session->centralSaid = central.Out() + central.Err();
    ASSERT_TRUE(peripheral.Wait(BridgeDeadline(), &session->peripheralExit));
    session->peripheralSaid = peripheral.Out() + peripheral.Err();
    ASSERT_TRUE(bridge.Wait(&session->bridgeExit)) << bridge.Output();
    session->bridgeSaid = bridge.Output();
}

TEST(BleHostThroughTheBridge, CentralReadsWritesAndReceivesEveryNotificationIntact) {
    BleSession session;
    ASSERT_NO_FATAL_FAILURE(RunBleSession(NOTIFICATIONS, {"--clients", "1"}, &session));
    const std::string count = std::to_string(NOTIFICATIONS);
    ASSERT_EQ(session.centralExit, 0) << session.centralSaid << "\nbridge:\n" << session.bridgeSaid;
    EXPECT_NE(
        session.centralSaid.find("central: ok mtu=517 read=100 long=512 notifications=" + count),
        std::string::npos)
        << session.centralSaid;
    EXPECT_EQ(session.peripheralExit, 0) << session.peripheralSaid;
    EXPECT_NE(session.peripheralSaid.find("long write checked; sent " + count + " notifications"),
              std::string::npos)
        << session.peripheralSaid;

    EXPECT_EQ(session.bridgeExit, 0) << session.bridgeSaid;
    const std::vector<uint64_t> stream = NumbersAfter(session.centralSaid, "stream: ");
    const std::vector<uint64_t> bridged =
        NumbersAfter(session.bridgeSaid, "stopped after 1 client; ");
    ASSERT_EQ(stream.size(), 4u) << session.centralSaid;
    EXPECT_EQ(bridged, stream) << "central: " << session.centralSaid
                               << "\nbridge: " << session.bridgeSaid;
    // The notifications alone are thousands of ACL packets toward the host.
    EXPECT_GT(stream[2], static_cast<uint64_t>(NOTIFICATIONS));
}

// --trace names every command and event of an LE host's session: its LE
// commands (OGF 0x08) and the LE Meta Event's subevents included.
TEST(BleHostThroughTheBridge, TraceNamesEveryCommandAndEventOfTheSession) {
    BleSession session;
    ASSERT_NO_FATAL_FAILURE(RunBleSession(20, {"--clients", "1", "--trace"}, &session));
    ASSERT_EQ(session.centralExit, 0) << session.centralSaid << "\nbridge:\n" << session.bridgeSaid;
    std::istringstream lines(session.bridgeSaid);
    std::string line;
    std::vector<std::string> unnamed;
    int leCommands = 0;
    int leSubevents = 0;
    while (std::getline(lines, line)) {
        if (line.find("HCI Command: ") == std::string::npos &&
            line.find("HCI Event: ") == std::string::npos) {
            continue;
        }
        if (line.find("Unknown") != std::string::npos) {
            unnamed.push_back(line);
        }
        leCommands += line.find("HCI Command: LE ") != std::string::npos;
        leSubevents += line.find("LE Meta Event (0x3e)") != std::string::npos &&
                       line.find(": LE ") != std::string::npos;
    }
    EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed, the first: " << unnamed.front();
    EXPECT_GT(leCommands, 0) << session.bridgeSaid;
    EXPECT_GT(leSubevents, 0) << session.bridgeSaid;
}

}  // namespace
