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

TEST(BleHostThroughTheBridge, CentralReadsWritesAndReceivesEveryNotificationIntact) {
    ASSERT_TRUE(BleHostInstalled())
        << "ble-host is not installed in " << BLE_HOST_DIR << " (bash scripts/install-deps.sh)";
    PrivateBtvirt btvirt;
    std::string why;
    ASSERT_TRUE(btvirt.Start(&why)) << why;
    RunningBridge bridge;
    ASSERT_TRUE(bridge.Start(btvirt.LeSocket(), {"--clients", "1"}, &why)) << why;

    const std::string count = std::to_string(NOTIFICATIONS);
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
    int centralExit = -1;
    ASSERT_TRUE(central.Wait(BridgeDeadline(), &centralExit));
    const std::string centralSaid = central.Out() + central.Err();
    ASSERT_EQ(centralExit, 0) << centralSaid << "\nbridge:\n" << bridge.Output();
    EXPECT_NE(centralSaid.find("central: ok mtu=517 read=100 long=512 notifications=" + count),
              std::string::npos)
        << centralSaid;

    int peripheralExit = -1;
    ASSERT_TRUE(peripheral.Wait(BridgeDeadline(), &peripheralExit));
    EXPECT_EQ(peripheralExit, 0) << peripheral.Out() << peripheral.Err();
    EXPECT_NE(peripheral.Out().find("long write checked; sent " + count + " notifications"),
              std::string::npos)
        << peripheral.Out();

    int bridgeExit = -1;
    ASSERT_TRUE(bridge.Wait(&bridgeExit)) << bridge.Output();
    EXPECT_EQ(bridgeExit, 0) << bridge.Output();
    const std::vector<uint64_t> stream = NumbersAfter(centralSaid, "stream: ");
    const std::vector<uint64_t> bridged = NumbersAfter(bridge.Output(), "stopped after 1 client; ");
    ASSERT_EQ(stream.size(), 4u) << centralSaid;
    EXPECT_EQ(bridged, stream) << "central: " << centralSaid << "\nbridge: " << bridge.Output();
    // The notifications alone are thousands of ACL packets toward the host.
    EXPECT_GT(stream[2], static_cast<uint64_t>(NOTIFICATIONS));
}

}  // namespace
