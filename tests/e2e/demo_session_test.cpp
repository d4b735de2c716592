// The demo host's whole session through the transport against btvirt, with
// hci-peer as the remote device: every step runs, every ACL payload size the
// controller takes goes out and comes back intact, and the capture it writes
// is read by tools we did not write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_run.h"

namespace {

class DemoSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SocketAnswers(BTVIRT_SOCKET))
            << "btvirt does not answer on " << BTVIRT_SOCKET
            << ": these tests need BlueZ's controller emulator (Debian bluez-test-tools, "
               "installed by scripts/install-deps.sh); ctest starts it with the "
               "e2e_btvirt_up fixture";
        peer = StartPeer({"--once"});
        ASSERT_FALSE(peer.address.empty()) << peer.why;
    }

    RunResult RunDemo(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = DemoCommand(BTVIRT_SOCKET);
        argv.insert(argv.end(), {"--peer", peer.address});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunToEnd(argv);
    }

    // The peer ends by itself after the demo disconnects (--once).
    RunResult FinishPeer() {
        RunResult result;
        result.ended = peer.process->Wait(ChildProcess::Clock::now() + RUN_LIMIT, &result.exitCode);
        result.out = peer.process->out();
        result.err = peer.process->err();
        return result;
    }

    // "capture: PATH (N packets, ...)"; PATH is as the demo names it, which
    // under Wine is a Windows path.
    static bool CapturedPackets(const std::string& out, uint64_t* packets) {
        const std::size_t line = out.find("  capture: ");
        return line != std::string::npos && NumberAfter(out.substr(line), " (", packets);
    }

    static void ExpectSucceeded(const RunResult& demo) {
        ASSERT_TRUE(demo.ended) << "the demo did not end within the limit\n" << demo.out;
        ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
        EXPECT_NE(demo.out.find("hci-demo: session complete"), std::string::npos) << demo.out;
    }

    RunningPeer peer;
};

TEST_F(DemoSessionTest, RunsEveryStepOfTheSessionInOrder) {
    const RunResult demo = RunDemo({"--no-data-trace"});
    ExpectSucceeded(demo);
    // '<' host to controller, '>' controller to host, as btmon writes them.
    const std::vector<std::string> steps = {
        " < HCI Command: Reset",
        " > HCI Event: Command Complete (0x0e) plen 4: Reset (0x03|0x0003) ncmd 1 status Success",
        " < HCI Command: Read Local Version Information",
        " > HCI Event: Command Complete (0x0e) plen 12: Read Local Version Information",
        " < HCI Command: Read BD ADDR",
        " > HCI Event: Command Complete (0x0e) plen 10: Read BD ADDR",
        " < HCI Command: Write Scan Enable",
        " > HCI Event: Command Complete (0x0e) plen 4: Write Scan Enable",
        " < HCI Command: Inquiry",
        " > HCI Event: Command Status (0x0f) plen 4: Inquiry (0x01|0x0001) ncmd 1 status Success",
        " > HCI Event: Inquiry Result (0x02) plen 15: " + peer.address,
        " < HCI Command: Create Connection (0x01|0x0005) plen 13 " + peer.address,
        " > HCI Event: Connect Complete (0x03) plen 11: status Success (0x00)",
        " < HCI Command: Disconnect",
        " > HCI Event: Disconnect Complete (0x05) plen 4: status Success (0x00)",
        "# port closed",
    };
    std::size_t from = 0;
    for (const std::string& step : steps) {
        const std::size_t at = demo.out.find(step, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << step << "\n"
                                         << demo.out;
        from = at + step.size();
    }
    const RunResult peerRun = FinishPeer();
    ASSERT_TRUE(peerRun.ended);
    EXPECT_EQ(peerRun.exitCode, 0) << peerRun.out << peerRun.err;
}

TEST_F(DemoSessionTest, EveryPayloadSizeArrivesIntactBothWays) {
    const RunResult demo = RunDemo();
    ExpectSucceeded(demo);
    uint64_t mtu = 0;
    ASSERT_TRUE(NumberAfter(demo.out, "ACL payload sizes 0..", &mtu)) << demo.out;
    ASSERT_GT(mtu, 0u);
    const uint64_t packets = mtu + 1;
    const uint64_t payloadBytes = mtu * (mtu + 1) / 2;

    uint64_t sent = 0;
    uint64_t sentBytes = 0;
    uint64_t echoed = 0;
    uint64_t echoedBytes = 0;
    ASSERT_TRUE(NumberAfter(demo.out, "ACL sent:", &sent));
    ASSERT_TRUE(
        NumberAfter(demo.out, "ACL sent:   " + std::to_string(sent) + " packets,", &sentBytes));
    ASSERT_TRUE(NumberAfter(demo.out, "ACL echoed:", &echoed));
    ASSERT_TRUE(
        NumberAfter(demo.out, "ACL echoed: " + std::to_string(echoed) + " packets,", &echoedBytes));
    EXPECT_EQ(sent, packets);
    EXPECT_EQ(sentBytes, payloadBytes);
    EXPECT_EQ(echoed, packets);
    EXPECT_EQ(echoedBytes, payloadBytes);
    EXPECT_NE(demo.out.find("lost: 0, corrupt: 0"), std::string::npos) << demo.out;
    const std::string sentCrc = WordAfter(demo.out, "ACL sent:", "CRC-32 ");
    ASSERT_FALSE(sentCrc.empty());
    EXPECT_EQ(WordAfter(demo.out, "ACL echoed:", "CRC-32 "), sentCrc);

    // Each size once out and once back, as the trace shows it.
    for (uint64_t size = 0; size <= mtu; ++size) {
        const std::string length = " dlen " + std::to_string(size) + "\n";
        for (const char* direction : {" < ACL Data: handle ", " > ACL Data: handle "}) {
            std::size_t count = 0;
            for (std::size_t at = demo.out.find(direction); at != std::string::npos;
                 at = demo.out.find(direction, at + 1)) {
                const std::size_t end = demo.out.find('\n', at);
                count += demo.out.compare(end - length.size() + 1, length.size(), length) == 0;
            }
            EXPECT_EQ(count, 1u) << "payload of " << size << " bytes," << direction;
        }
    }

    // What reached the far end is what the demo sent.
    const RunResult peerRun = FinishPeer();
    ASSERT_TRUE(peerRun.ended);
    ASSERT_EQ(peerRun.exitCode, 0) << peerRun.out << peerRun.err;
    uint64_t received = 0;
    ASSERT_TRUE(NumberAfter(peerRun.out, "received ", &received)) << peerRun.out;
    EXPECT_EQ(received, packets);
    EXPECT_EQ(WordAfter(peerRun.out, "hci-peer: 1 connection(s)", "CRC-32 "), sentCrc)
        << peerRun.out;
}

TEST_F(DemoSessionTest, CaptureIsReadByTsharkWithNoMalformedPacket) {
    const std::string capture = TestOutputPath("session.btsnoop");
    const RunResult demo = RunDemo({"--capture", capture});
    ExpectSucceeded(demo);
    uint64_t captured = 0;
    ASSERT_TRUE(CapturedPackets(demo.out, &captured)) << demo.out;
    uint64_t out = 0;
    uint64_t in = 0;
    ASSERT_TRUE(NumberAfter(demo.out, "host -> controller:", &out));
    ASSERT_TRUE(NumberAfter(demo.out, "controller -> host:", &in));
    EXPECT_EQ(captured, out + in);

    const RunResult listed = RunToEnd({"tshark", "-r", capture});
    ASSERT_TRUE(listed.ended);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(CountLinesStartingWith(listed.out, ""), captured) << listed.out;

    const RunResult malformed = RunToEnd({"tshark", "-r", capture, "-Y", "_ws.malformed"});
    ASSERT_TRUE(malformed.ended);
    ASSERT_EQ(malformed.exitCode, 0) << malformed.err;
    EXPECT_EQ(malformed.out, "") << "packets tshark finds malformed";
}

TEST_F(DemoSessionTest, CaptureIsReadByBtmon) {
    const std::string capture = TestOutputPath("session.btsnoop");
    const RunResult demo = RunDemo({"--capture", capture});
    ExpectSucceeded(demo);
    uint64_t captured = 0;
    ASSERT_TRUE(CapturedPackets(demo.out, &captured)) << demo.out;

    const RunResult decoded = RunToEnd({"btmon", "-r", capture});
    ASSERT_TRUE(decoded.ended);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(CountLinesStartingWith(decoded.out, "< ") + CountLinesStartingWith(decoded.out, "> "),
              captured)
        << decoded.out;
    EXPECT_NE(decoded.out.find("HCI Command: Create Connection"), std::string::npos);
}

}  // namespace
