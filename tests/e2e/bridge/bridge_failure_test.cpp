// hci-bridge when things go wrong: a client that sends what is not H4, a
// second client while one is served, no card, a controller that never
// answers, a card whose writes fail. Each time the bridge says what happened,
// ends only the connection concerned, closes the port, and goes on serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge_fixture.h"

namespace {

// Each test runs the bridge as a user does and checks what it says.
class BridgeFailureTest : public BridgeTest {};

// A Unix socket of the test's own that takes connections into its backlog
// and never reads or writes: a controller that stays silent.
class SilentController {
  public:
    SilentController() {
        path_ = "/tmp/pcmcia-silent-" + std::to_string(getpid());
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listening_ = fd_ >= 0 &&
                     bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(fd_, 4) == 0;
    }
    ~SilentController() {
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink(path_.c_str());
    }
    bool Listening() const { return listening_; }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

struct BadInput {
    const char* name;
    Bytes bytes;
    const char* message;
};

// Parameters print by name, not as their bytes and pointers.
[[maybe_unused]] void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

const BadInput BAD_INPUTS[] = {
    {"EventIndicatorFromTheHost",
     {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00},
     "bad input: byte 0x04 at stream offset 0 begins no H4 frame"},
    {"GarbageAfterAGoodCommand",
     {0x01, 0x03, 0x0c, 0x00, 0x01, 0x03, 0x10, 0x00, 0xff, 0x01},
     "bad input: byte 0xff at stream offset 8 begins no H4 frame"},
    {"AclFrameLongerThanARecord",
     {0x02, 0x01, 0x00, 0xfb, 0xff, 0x00},
     "bad input: the ACL frame at stream offset 0 announces 65531 data bytes: 65536 bytes in all, "
     "more than the 65535"},
};

class BridgeBadInputTest : public BridgeFailureTest,
                           public ::testing::WithParamInterface<BadInput> {};

TEST_P(BridgeBadInputTest, EndsThatConnectionWithTheOffsetAndValueAndServesTheNext) {
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->LeSocket(), {"--clients", "2"}, &why)) << why;
    {
        BridgeClient client;
        ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
        ASSERT_TRUE(client.Send(GetParam().bytes));
        Bytes received;
        EXPECT_TRUE(client.ReceiveUntilClosed(&received)) << "the bridge kept the connection";
    }
    const std::string line = bridge.WaitForLogLine(GetParam().message);
    EXPECT_NE(line, "") << bridge.Output();
    EXPECT_NE(line.find("port closed"), std::string::npos) << line;
    ExpectWorkingClient(bridge.Port());
    ExpectCleanExit(bridge, "stopped after 2 clients");
}

INSTANTIATE_TEST_SUITE_P(Bridge, BridgeBadInputTest, ::testing::ValuesIn(BAD_INPUTS),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BridgeFailureTest, ASecondClientIsRefusedWhileTheFirstKeepsTheCard) {
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->LeSocket(), {"--clients", "1"}, &why)) << why;
    BridgeClient first;
    ASSERT_TRUE(first.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(first.Send(ResetCommand()));
    Bytes answer;
    ASSERT_TRUE(first.Receive(ResetComplete().size(), &answer));
    EXPECT_EQ(answer, ResetComplete());

    BridgeClient second;
    ASSERT_TRUE(second.Connect(bridge.Port(), &why)) << why;
    Bytes refusal;
    ASSERT_TRUE(second.ReceiveUntilClosed(&refusal));
    EXPECT_EQ(std::string(refusal.begin(), refusal.end()),
              "hci-bridge: refused: another client is using the card\n");
    EXPECT_NE(bridge.WaitForLogLine("refused: another client is using the card"), "");

    ASSERT_TRUE(first.Send(ResetCommand()));
    ASSERT_TRUE(first.Receive(ResetComplete().size(), &answer));
    EXPECT_EQ(answer, ResetComplete());
    first.Close();
    ExpectCleanExit(bridge,
                    "stopped after 1 client; to the card 2 frames 8 bytes, to the client 2 "
                    "frames 14 bytes");
}

TEST_F(BridgeFailureTest, NoCardClosesTheConnectionAndSaysSo) {
    const std::string nowhere = "/tmp/pcmcia-no-controller-" + std::to_string(getpid());
    unlink(nowhere.c_str());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(nowhere, {"--clients", "2"}, &why)) << why;
    for (int client = 0; client < 2; ++client) {
        BridgeClient noCard;
        ASSERT_TRUE(noCard.Connect(bridge.Port(), &why)) << why;
        Bytes received;
        EXPECT_TRUE(noCard.ReceiveUntilClosed(&received));
        EXPECT_TRUE(received.empty());
        EXPECT_NE(bridge.WaitForLogLine("no card: OpenCommPort found none"), "") << bridge.Output();
    }
    ExpectCleanExit(bridge, "stopped after 2 clients");
}

TEST_F(BridgeFailureTest, ASilentControllerDoesNotHoldUpTheEndOfAClient) {
    SilentController silent;
    ASSERT_TRUE(silent.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(silent.Path(), {"--clients", "1"}, &why)) << why;
    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
    ASSERT_NE(bridge.WaitForLogLine("port open"), "") << bridge.Output();
    ASSERT_TRUE(client.Send(ResetCommand()));
    client.Close();
    ExpectCleanExit(bridge,
                    "the client closed its end; connection closed, port closed; to the card "
                    "1 frames 4 bytes, to the client 0 frames 0 bytes");
}

// The library's capture on while a client sends one of the largest frames
// the bridge passes: the frame goes to the card like any other, and the next
// clients are served. Each client's port is a session of one capture file.
TEST_F(BridgeFailureTest, ALargestFrameWithTheCaptureOnDoesNotWedgeTheBridge) {
    const std::string capture = "/tmp/pcmcia-bridge-capture-" + std::to_string(getpid());
    unlink(capture.c_str());
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    // Wine's drive Z: is the root of the Linux tree.
    std::string named = "Z:" + capture;
    std::replace(named.begin(), named.end(), '/', '\\');
#else
    const std::string named = capture;
#endif
    setenv("PCMCIA_TRANSPORT_CAPTURE", named.c_str(), 1);
    RunningBridge bridge;
    std::string why;
    const bool started = bridge.Start(btvirt->BredrSocket(), {"--clients", "3"}, &why);
    unsetenv("PCMCIA_TRANSPORT_CAPTURE");
    ASSERT_TRUE(started) << why;
    {
        BridgeClient large;
        ASSERT_TRUE(large.Connect(bridge.Port(), &why)) << why;
        constexpr std::size_t SIZE = 65530;
        Bytes frame(SIZE, 0x5A);
        frame[0] = 0x02;
        frame[1] = 0x01;
        frame[2] = 0x20;
        frame[3] = static_cast<uint8_t>((SIZE - 5) & 0xFF);
        frame[4] = static_cast<uint8_t>((SIZE - 5) >> 8);
        ASSERT_TRUE(large.Send(frame));
        ASSERT_TRUE(large.Send(ResetCommand()));
        Bytes answer;
        ASSERT_TRUE(large.Receive(ResetComplete().size(), &answer)) << bridge.Output();
        EXPECT_EQ(answer, ResetComplete());
    }
    EXPECT_NE(bridge.WaitForLogLine("port closed; to the card 2 frames 65534 bytes"), "")
        << bridge.Output();
    for (int client = 2; client <= 3; ++client) {
        ExpectWorkingClient(bridge.Port());
        EXPECT_NE(bridge.WaitForLogLine("port closed"), "") << bridge.Output();
    }
    ExpectCleanExit(bridge, "stopped after 3 clients");
    FILE* file = std::fopen(capture.c_str(), "rb");
    ASSERT_NE(file, nullptr) << "no capture at " << capture;
    std::string bytes;
    char piece[4096];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) {
        bytes.append(piece, got);
    }
    std::fclose(file);
    EXPECT_EQ(bytes.rfind("btsnoop", 0), 0u);
    std::size_t sessions = 0;
    for (std::size_t at = bytes.find("port opened: "); at != std::string::npos;
         at = bytes.find("port opened: ", at + 1)) {
        ++sessions;
    }
    EXPECT_EQ(sessions, 3u) << "one file, a session for each client";
    unlink(capture.c_str());
    unlink((capture + ".1").c_str());
}

// Ctrl-C: SIGINT on Linux; under Wine, where a signal does not reach the
// program as a console control event, Ctrl-C pressed at the bridge's own
// console (ctrl-c-at-eof, when the test closes its input).
TEST_F(BridgeFailureTest, CtrlCWithAClientOnASilentControllerClosesThePortAndExits) {
    SilentController silent;
    ASSERT_TRUE(silent.Listening());
    RunningBridge bridge;
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    InputFifo input("pcmcia-bridge-ctrl-c");
    ASSERT_TRUE(input.Ok()) << std::strerror(errno);
    bridge.ReadInputFrom(input.Path());
    bridge.PressCtrlCAtEndOfInput();
#endif
    std::string why;
    ASSERT_TRUE(bridge.Start(silent.Path(), {}, &why)) << why;
    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
    ASSERT_NE(bridge.WaitForLogLine("port open"), "") << bridge.Output();
    ASSERT_TRUE(client.Send(ResetCommand()));
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    input.Close();
#else
    bridge.Signal(SIGINT);
#endif
    Bytes received;
    EXPECT_TRUE(client.ReceiveUntilClosed(&received));
    ExpectCleanExit(bridge, "the bridge is stopping; connection closed, port closed");
}

#if !defined(E2E_WINDOWS_BRIDGE_SCRIPT)
// The controller's end goes away once the port is open: the next write to
// the card fails, and the bridge ends that client and names the frame.
TEST_F(BridgeFailureTest, AFailedWriteToTheCardEndsTheConnection) {
    SilentController vanishing;
    ASSERT_TRUE(vanishing.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(vanishing.Path(), {"--clients", "1"}, &why)) << why;
    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
    ASSERT_NE(bridge.WaitForLogLine("port open"), "") << bridge.Output();
    const int card = accept(vanishing.Fd(), nullptr, nullptr);
    ASSERT_GE(card, 0);
    close(card);
    ASSERT_TRUE(client.Send(ResetCommand()));
    Bytes received;
    EXPECT_TRUE(client.ReceiveUntilClosed(&received));
    EXPECT_NE(bridge.WaitForLogLine("writing to the card failed: the card took 0 of the 4 bytes of "
                                    "frame 1 (indicator 0x01)"),
              "")
        << bridge.Output();
    ExpectCleanExit(bridge, "stopped after 1 client");
}
#endif

}  // namespace
