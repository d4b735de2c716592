// hci-bridge as a service: its command line, clients that come back at once,
// a main thread that never spins while clients wait, a stop that ends even a
// session whose card takes nothing, and the endpoint that serves only the
// bridge's own user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "stream_socket.h"
#include "test_controller.h"

namespace {

class BridgeServingTest : public BridgeTest {};

struct UsageError {
    const char* name;
    std::vector<std::string> options;
};

[[maybe_unused]] void PrintTo(const UsageError& error, std::ostream* out) { *out << error.name; }

const UsageError USAGE_ERRORS[] = {
    {"HostName", {"--address", "localhost"}},
    {"Ipv6Loopback", {"--address", "::1"}},
    {"ThreePartAddress", {"--address", "127.0.1"}},
    {"AddressPartOver255", {"--address", "127.0.0.256"}},
    {"PortOver65535", {"--port", "65536"}},
    {"NoClients", {"--clients", "0"}},
    {"LocalWithoutEndpoint", {"--local"}},
    {"UnknownOption", {"--listen"}},
};

class BridgeUsageTest : public BridgeServingTest,
                        public ::testing::WithParamInterface<UsageError> {};

TEST_P(BridgeUsageTest, ExitsWithTheUsageCodeAndSaysHowToCallIt) {
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Launch(btvirt->BredrSocket(), GetParam().options, &why)) << why;
    int exitCode = -1;
    ASSERT_TRUE(bridge.Wait(&exitCode)) << bridge.Output();
    EXPECT_EQ(exitCode, 64) << bridge.Output();
    EXPECT_NE(bridge.Output().find("usage: hci-bridge"), std::string::npos) << bridge.Output();
}

INSTANTIATE_TEST_SUITE_P(Bridge, BridgeUsageTest, ::testing::ValuesIn(USAGE_ERRORS),
                         [](const ::testing::TestParamInfo<UsageError>& info) {
                             return std::string(info.param.name);
                         });

// The session of a client that leaves is still closing the port when the
// client connects again: it must wait for that, not be turned away.
TEST_F(BridgeServingTest, AClientThatComesBackAtOnceIsServedEveryTime) {
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    constexpr int ROUNDS = 20;
#else
    constexpr int ROUNDS = 50;
#endif
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--clients", std::to_string(ROUNDS)}, &why))
        << why;
    for (int round = 1; round <= ROUNDS; ++round) {
        BridgeClient client;
        ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
        ASSERT_TRUE(client.Send(ResetCommand()));
        Bytes answer;
        client.Receive(ResetComplete().size(), &answer);
        ASSERT_EQ(answer, ResetComplete())
            << "round " << round << ": " << std::string(answer.begin(), answer.end()) << "\n"
            << bridge.Output();
    }
    ExpectCleanExit(bridge, "stopped after " + std::to_string(ROUNDS) + " clients");
}

// Neither a second bridge nor a socket that asks to share the port (as
// SO_REUSEADDR does on Windows, SO_REUSEPORT on Linux) can take the port
// the bridge listens on.
TEST_F(BridgeServingTest, NoOtherSocketCanTakeTheBridgesPort) {
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--clients", "1"}, &why)) << why;
    const std::string port = std::to_string(bridge.Port());

    // No card for it: it is only to try the port (under Wine, one card at a
    // time is relayed).
    RunningBridge second;
    ASSERT_TRUE(second.Launch("/nonexistent/pcmcia-controller", {"--port", port}, &why)) << why;
    int exitCode = -1;
    ASSERT_TRUE(second.Wait(&exitCode)) << second.Output();
    EXPECT_EQ(exitCode, 69) << second.Output();
    EXPECT_NE(second.Output().find("listening on 127.0.0.1:" + port), std::string::npos)
        << second.Output();

    const int intruder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(bridge.Port());
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(bind(intruder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(intruder);

    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(client.Send(ResetCommand()));
    Bytes answer;
    ASSERT_TRUE(client.Receive(ResetComplete().size(), &answer));
    EXPECT_EQ(answer, ResetComplete());
    client.Close();
    ExpectCleanExit(bridge, "stopped after 1 client");
}

#if !defined(E2E_WINDOWS_BRIDGE_SCRIPT)
// Clock ticks (user and system) that the bridge's main thread has used, as
// /proc counts them; -1 if they cannot be read. A zombie's count stays
// readable until it is reaped.
long MainThreadTicks(int pid) {
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return -1;
    }
    // After the name: state, ppid, ... utime is the 12th field, stime the 13th.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

// Ticks the main thread uses over one second of wall time. A thread that
// spins uses about sysconf(_SC_CLK_TCK) of them (100).
long MainThreadTicksOverASecond(int pid) {
    const long before = MainThreadTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = MainThreadTicks(pid);
    return before < 0 || after < 0 ? -1 : after - before;
}

// Far below a spinning thread's 100, far above an idle one's 0 or 1 on a
// loaded machine.
constexpr long MOST_TICKS_OF_A_WAITING_THREAD = 20;

TEST_F(BridgeServingTest, TheMainThreadDoesNotSpinWhileAClientWaitsForTheBusyCard) {
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--clients", "1"}, &why)) << why;
    BridgeClient first;
    ASSERT_TRUE(first.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(first.Send(ResetCommand()));
    Bytes answer;
    ASSERT_TRUE(first.Receive(ResetComplete().size(), &answer));

    BridgeClient waiting;
    ASSERT_TRUE(waiting.Connect(bridge.Port(), &why)) << why;
    const long ticks = MainThreadTicksOverASecond(bridge.Pid());
    EXPECT_GE(ticks, 0);
    EXPECT_LE(ticks, MOST_TICKS_OF_A_WAITING_THREAD);
    Bytes refusal;
    ASSERT_TRUE(waiting.ReceiveUntilClosed(&refusal));
    EXPECT_EQ(std::string(refusal.begin(), refusal.end()),
              "hci-bridge: refused: another client is using the card\n");
    first.Close();
    ExpectCleanExit(bridge, "stopped after 1 client");
}

// The serving test's own copy of an ACL frame of the given data size.
Bytes AclFrame(std::size_t dataSize, uint8_t fill) {
    Bytes frame = {0x02, 0x01, 0x00, static_cast<uint8_t>(dataSize & 0xff),
                   static_cast<uint8_t>(dataSize >> 8)};
    frame.resize(5 + dataSize, fill);
    return frame;
}

// The card takes nothing: SendDataToInt blocks for good. SIGTERM must still
// end the bridge, and while the session winds down the main thread must not
// spin on the client waiting in the listener's queue.
TEST_F(BridgeServingTest, SigtermEndsASessionWhoseCardTakesNothingWithoutSpinning) {
    TestController controller;
    ASSERT_TRUE(controller.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(controller.Path(), {}, &why)) << why;
    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(controller.AcceptCard());
    // More than the card's socket holds; sent from a thread of its own, as
    // the bridge stops taking it once its card is full.
    Bytes frames;
    for (int i = 0; i < 24; ++i) {
        const Bytes frame = AclFrame(60000, static_cast<uint8_t>(i));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    std::thread sender([&client, &frames] { client.Send(frames); });
    EXPECT_TRUE(controller.WaitUntilCardWritesStall(100000));

    bridge.Signal(SIGTERM);
    BridgeClient late;
    ASSERT_TRUE(late.Connect(bridge.Port(), &why)) << why;
    const long ticks = MainThreadTicksOverASecond(bridge.Pid());
    EXPECT_GE(ticks, 0);
    EXPECT_LE(ticks, MOST_TICKS_OF_A_WAITING_THREAD);
    ExpectCleanExit(bridge, "closing the port");
    EXPECT_NE(bridge.Output().find("the bridge is stopping: the card took 0 of the 60005 bytes"),
              std::string::npos);
    EXPECT_NE(bridge.Output().find("connection closed, port closed"), std::string::npos);
    // The bridge's end is gone: the sender's send has failed.
    sender.join();
}

// Runs argv as the user nobody; its exit status, or -1.
int RunAsNobody(const std::vector<std::string>& argv, std::string* output) {
    std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    ChildProcess process;
    std::string why;
    int exitCode = -1;
    if (!process.Start(command, &why) || !process.Wait(BridgeDeadline(), &exitCode)) {
        return -1;
    }
    *output = process.Out() + process.Err();
    return exitCode;
}

TEST_F(BridgeServingTest, TheLocalEndpointServesItsOwnerOnlyAndGoesWithTheBridge) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "trying another user needs root";
    }
    const std::string path = "/tmp/pcmcia-bridge-local-" + std::to_string(getpid());
    unlink(path.c_str());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--local", path, "--clients", "1"}, &why))
        << why;
    EXPECT_NE(bridge.Output().find("listening on " + path + " for this user only"),
              std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());

    // Another user cannot open the socket at all.
    std::string output;
    EXPECT_NE(RunAsNobody({"socat", "-u", "UNIX-CONNECT:" + path, "STDOUT"}, &output), 0);
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
    // Nor with the file opened up to everyone: the bridge checks who is at
    // the other end.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(RunAsNobody({"socat", "-u", "UNIX-CONNECT:" + path, "STDOUT"}, &output), 0);
    EXPECT_EQ(output, "hci-bridge: refused: not the bridge's user\n");
    EXPECT_NE(bridge.WaitForLogLine("refused: not the bridge's user"), "") << bridge.Output();

    // The owner is served.
    const int owner = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(owner, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(SendAll(owner, ResetCommand()));
    Bytes answer(ResetComplete().size());
    std::size_t got = 0;
    while (got < answer.size()) {
        const ssize_t n = recv(owner, answer.data() + got, answer.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(answer, ResetComplete());
    close(owner);
    ExpectCleanExit(bridge, "stopped after 1 client");
    EXPECT_NE(stat(path.c_str(), &info), 0) << "the socket file outlived the bridge";
}
#else
// The lines of pipe-probe's output that start with prefix, without it (and
// without the carriage return of Windows' text mode).
std::vector<std::string> ProbeLines(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

// Reset's answer as pipe-probe prints it, after "answer".
std::vector<std::string> ResetCompleteAsProbed() {
    std::string answer;
    for (const uint8_t byte : ResetComplete()) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        answer += hex;
    }
    return {answer};
}

// Runs pipe-probe against the pipe NAME in the bridge's prefix; true if it
// ran to its end, output holding what it printed (or why it did not run).
bool RunPipeProbe(const std::string& name, std::string* output) {
    ChildProcess probe;
    int exitCode = -1;
    if (!probe.Start({"bash", E2E_WINDOWS_PIPE_PROBE_SCRIPT, E2E_WINDOWS_PREFIX, name}, output)) {
        return false;
    }
    const bool ended = probe.Wait(BridgeDeadline(), &exitCode);
    *output = probe.Out() + probe.Err() + (ended ? "" : "(the probe did not end)");
    return ended && exitCode == 0;
}

TEST_F(BridgeServingTest, ThePipeIsTheBridgesOwnAndServesItsOwner) {
    const std::string name = "pcmcia-bridge-test-" + std::to_string(getpid());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--local", name, "--clients", "1"}, &why))
        << why;
    const std::string path = "\\\\.\\pipe\\" + name;
    EXPECT_NE(bridge.Output().find("listening on " + path + " for this user only"),
              std::string::npos)
        << bridge.Output();

    // The name is taken: a second bridge does not serve it (nor would one
    // that found a pipe someone else made first).
    RunningBridge second;
    ASSERT_TRUE(second.Launch("/nonexistent/pcmcia-controller", {"--local", name}, &why)) << why;
    int exitCode = -1;
    ASSERT_TRUE(second.Wait(&exitCode)) << second.Output();
    EXPECT_EQ(exitCode, 69) << second.Output();
    EXPECT_NE(second.Output().find(path + " is in use"), std::string::npos) << second.Output();

    std::string output;
    ASSERT_TRUE(RunPipeProbe(name, &output)) << output;

    // The descriptor as read back: protected, network logons denied, and
    // the bridge's user the one that is allowed anything.
    const std::vector<std::string> user = ProbeLines(output, "user ");
    ASSERT_EQ(user.size(), 1u) << output;
    EXPECT_EQ(ProbeLines(output, "protected "), std::vector<std::string>{"yes"}) << output;
    const std::vector<std::string> entries = ProbeLines(output, "ace ");
    ASSERT_EQ(entries.size(), 2u) << output;
    EXPECT_EQ(entries[0].compare(0, 14, "deny S-1-5-2 0"), 0) << output;
    EXPECT_EQ(entries[1].compare(0, 7 + user[0].size(), "allow " + user[0] + " "), 0) << output;

    // The owner is served through the pipe.
    EXPECT_EQ(ProbeLines(output, "answer"), ResetCompleteAsProbed()) << output;
    ExpectCleanExit(bridge, "stopped after 1 client");
}

// Each client takes the instance that waits and leaves a new one waiting:
// clients that follow one another are each served.
TEST_F(BridgeServingTest, PipeClientsOneAfterAnotherAreEachServed) {
    constexpr int ROUNDS = 3;
    const std::string name = "pcmcia-bridge-rounds-" + std::to_string(getpid());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(),
                             {"--local", name, "--clients", std::to_string(ROUNDS)}, &why))
        << why;
    for (int round = 0; round < ROUNDS; ++round) {
        std::string output;
        ASSERT_TRUE(RunPipeProbe(name, &output)) << "round " << round << ": " << output;
        EXPECT_EQ(ProbeLines(output, "answer"), ResetCompleteAsProbed())
            << "round " << round << ": " << output;
    }
    ExpectCleanExit(bridge, "stopped after 3 clients");
}

// A stop (here the end of the bridge's input) while a pipe client's
// session waits for it to send: the wait ends from the main thread, the
// session closes the port and the client sees its pipe end.
TEST_F(BridgeServingTest, AStopEndsThePipeSessionThatWaitsForItsClient) {
    const std::string name = "pcmcia-bridge-stop-" + std::to_string(getpid());
    InputFifo input("pcmcia-bridge-input");
    ASSERT_TRUE(input.Ok()) << std::strerror(errno);
    RunningBridge bridge;
    bridge.ReadInputFrom(input.Path());
    std::string why;
    const bool started =
        bridge.Start(btvirt->BredrSocket(), {"--local", name, "--stop-at-eof"}, &why);
    input.Unlink();
    ASSERT_TRUE(started) << why;

    ChildProcess probe;
    ASSERT_TRUE(probe.Start(
        {"bash", E2E_WINDOWS_PIPE_PROBE_SCRIPT, E2E_WINDOWS_PREFIX, name, "--hold"}, &why))
        << why;
    std::string line;
    ASSERT_TRUE(probe.WaitForLine("answer", BridgeDeadline(), &line)) << probe.Out() << probe.Err();
    input.Close();
    EXPECT_NE(bridge.WaitForLogLine("the bridge is stopping; connection closed, port closed"), "")
        << bridge.Output();
    ExpectCleanExit(bridge, "stopped after 1 client");
    int exitCode = -1;
    ASSERT_TRUE(probe.Wait(BridgeDeadline(), &exitCode)) << "the probe did not end";
    EXPECT_EQ(exitCode, 0) << probe.Out() << probe.Err();
    EXPECT_EQ(ProbeLines(probe.Out(), "ended"), std::vector<std::string>{""}) << probe.Out();
}

// One client at a time across TCP and the pipe: a pipe client that comes
// while a TCP client is served is told so, and reads all of the line before
// its pipe ends.
TEST_F(BridgeServingTest, APipeClientWhileATcpClientIsServedIsRefused) {
    const std::string name = "pcmcia-bridge-busy-" + std::to_string(getpid());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(btvirt->BredrSocket(), {"--local", name, "--clients", "1"}, &why))
        << why;
    BridgeClient served;
    ASSERT_TRUE(served.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(served.Send(ResetCommand()));
    Bytes answer;
    ASSERT_TRUE(served.Receive(ResetComplete().size(), &answer));

    std::string output;
    ASSERT_TRUE(RunPipeProbe(name, &output)) << output;
    EXPECT_EQ(ProbeLines(output, "text "),
              std::vector<std::string>{"hci-bridge: refused: another client is using the card"})
        << output;
    served.Close();
    ExpectCleanExit(bridge, "stopped after 1 client");
}
#endif

}  // namespace
