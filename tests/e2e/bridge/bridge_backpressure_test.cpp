// hci-bridge under back-pressure: a client that reads more slowly than the
// card delivers (so that sends to it are partial), a client that stops
// reading altogether while its session ends, and a card that stops taking a
// frame part way. The controller is the test's own, so that it can deliver
// as much as it likes and take as little.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "bridge_fixture.h"
#include "test_controller.h"

// Under Wine the card is card-bridge's pipe, relayed to the controller for
// the bridge's whole run: the test's controller cannot stand in for it.
#if !defined(E2E_WINDOWS_BRIDGE_SCRIPT)
namespace {

constexpr int SMALL_RECEIVE_BUFFER = 4096;

// ACL frames of every size from 1 to 1021 data bytes, each one's bytes
// telling it from its neighbours, so that a byte lost, doubled or moved
// shows.
Bytes AclStream(int frames) {
    Bytes stream;
    for (int i = 0; i < frames; ++i) {
        const std::size_t size = static_cast<std::size_t>(i * 37) % 1021 + 1;
        const uint8_t header[] = {0x02, static_cast<uint8_t>(i & 0xff), 0x00,
                                  static_cast<uint8_t>(size & 0xff),
                                  static_cast<uint8_t>(size >> 8)};
        stream.insert(stream.end(), header, header + sizeof header);
        for (std::size_t k = 0; k < size; ++k) {
            stream.push_back(static_cast<uint8_t>(i * 7 + k));
        }
    }
    return stream;
}

// Writes the whole stream to the card, blocking as the card reads.
bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t FirstDifference(const Bytes& a, const Bytes& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

TEST(BridgeBackPressureTest, AClientSlowerThanTheCardGetsEveryByteInOrder) {
    // Far more than the bridge's socket buffers (4 MiB at most here).
    constexpr int FRAMES = 24000;
    TestController controller;
    ASSERT_TRUE(controller.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(controller.Path(), {"--clients", "1"}, &why)) << why;
    BridgeClient client;
    ASSERT_TRUE(client.Connect(bridge.Port(), &why, SMALL_RECEIVE_BUFFER)) << why;
    ASSERT_TRUE(controller.AcceptCard());
    const Bytes sent = AclStream(FRAMES);
    std::thread card([&controller, &sent] { WriteAll(controller.Card(), sent); });

    // Small reads from a small buffer: the bridge finds the client's socket
    // full again and again.
    Bytes received;
    uint8_t chunk[97];
    while (received.size() < sent.size()) {
        pollfd watched{client.Fd(), POLLIN, 0};
        if (poll(&watched, 1, 60000) <= 0) {
            break;
        }
        const ssize_t n = recv(client.Fd(), chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        received.insert(received.end(), chunk, chunk + n);
    }
    card.join();
    ASSERT_EQ(received.size(), sent.size()) << bridge.Output();
    EXPECT_TRUE(received == sent) << "first difference at byte " << FirstDifference(received, sent);
    client.Close();
    ExpectCleanExit(bridge, "to the client " + std::to_string(FRAMES) + " frames " +
                                std::to_string(sent.size()) + " bytes");
}

// Fills the card's side with ACL frames until the card stops reading them,
// and then goes on offering more until told to stop.
class Flood {
  public:
    explicit Flood(int card) : card_(card), thread_([this] { Run(); }) {}
    ~Flood() {
        stop_.store(true);
        thread_.join();
    }
    // True once the card has taken nothing for a while.
    bool WaitUntilStalled() {
        const auto deadline = BridgeDeadline();
        while (!stalled_.load() && ChildProcess::Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return stalled_.load();
    }

  private:
    void Run() {
        const Bytes frames = AclStream(64);
        auto lastTaken = ChildProcess::Clock::now();
        while (!stop_.load()) {
            const ssize_t n =
                send(card_, frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                lastTaken = ChildProcess::Clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
            // Half a second without the card taking a byte: it has stopped.
            if (ChildProcess::Clock::now() - lastTaken > std::chrono::milliseconds(500)) {
                stalled_.store(true);
            }
            pollfd watched{card_, POLLOUT, 0};
            poll(&watched, 1, 100);
            if (watched.revents != 0) {
                // Room reported but not taken: do not spin on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    int card_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};

// How a session whose client has stopped reading comes to its end.
struct SessionEnd {
    const char* name;
    bool clientLeaves;     // closes with bytes unread (a reset); otherwise sends a bad byte
    const char* lines[2];  // the session's closing line holds one of these
};

[[maybe_unused]] void PrintTo(const SessionEnd& end, std::ostream* out) { *out << end.name; }

const SessionEnd SESSION_ENDS[] = {
    {"BadInput", false, {"bad input: byte 0xff at stream offset 0", "bad input: byte 0xff"}},
    // The writer or the session's receive sees the reset first.
    {"ClientGoesAway", true, {"sending to the client failed", "receiving from the client failed"}},
};

class BridgeStalledClientTest : public ::testing::TestWithParam<SessionEnd> {};

// A client that stops reading leaves the receive thread waiting on it; when
// its session ends the port must still close, and the bridge go on to the
// next client.
TEST_P(BridgeStalledClientTest, DoesNotHoldUpTheEndOfItsSession) {
    TestController controller;
    ASSERT_TRUE(controller.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(controller.Path(), {"--clients", "2"}, &why)) << why;
    {
        BridgeClient reader;
        ASSERT_TRUE(reader.Connect(bridge.Port(), &why, SMALL_RECEIVE_BUFFER)) << why;
        ASSERT_TRUE(controller.AcceptCard());
        Flood flood(controller.Card());
        ASSERT_TRUE(flood.WaitUntilStalled()) << bridge.Output();
        if (GetParam().clientLeaves) {
            reader.Close();
        } else {
            ASSERT_TRUE(reader.Send({0xff}));
        }
        const std::string line = bridge.WaitForLogLine("connection closed, port closed");
        EXPECT_TRUE(line.find(GetParam().lines[0]) != std::string::npos ||
                    line.find(GetParam().lines[1]) != std::string::npos)
            << bridge.Output();
    }
    controller.CloseCard();
    BridgeClient next;
    ASSERT_TRUE(next.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(controller.AcceptCard());
    EXPECT_NE(bridge.WaitForLogLine("port open"), "") << bridge.Output();
    next.Close();
    ExpectCleanExit(bridge, "stopped after 2 clients");
}

INSTANTIATE_TEST_SUITE_P(Bridge, BridgeStalledClientTest, ::testing::ValuesIn(SESSION_ENDS),
                         [](const ::testing::TestParamInfo<SessionEnd>& info) {
                             return std::string(info.param.name);
                         });

// The card's write of a frame stops part way and the card goes: the session
// ends naming the frame, and the next client is served.
TEST(BridgeBackPressureTest, ACardThatTakesPartOfAFrameEndsTheSession) {
    TestController controller;
    ASSERT_TRUE(controller.Listening());
    RunningBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.Start(controller.Path(), {"--clients", "2"}, &why)) << why;
    {
        BridgeClient client;
        ASSERT_TRUE(client.Connect(bridge.Port(), &why)) << why;
        ASSERT_TRUE(controller.AcceptCard());
        // More than the card's socket holds, so that one frame's write pends
        // part way.
        Bytes frames;
        for (int i = 0; i < 6; ++i) {
            Bytes frame = {0x02, 0x01, 0x00, 0x60, 0xea};  // 60000 data bytes
            frame.resize(5 + 60000, static_cast<uint8_t>(i));
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(client.Send(frames));
        ASSERT_TRUE(controller.WaitUntilCardWritesStall(100000));
        uint8_t part[1000];
        ASSERT_EQ(recv(controller.Card(), part, sizeof part, MSG_WAITALL),
                  static_cast<ssize_t>(sizeof part));
        controller.CloseCard();
        const std::string line =
            bridge.WaitForLogLine("writing to the card failed: the card took 0 of the 60005 bytes");
        EXPECT_NE(line, "") << bridge.Output();
        EXPECT_NE(line.find("port closed"), std::string::npos) << line;
        Bytes rest;
        EXPECT_TRUE(client.ReceiveUntilClosed(&rest));
    }
    BridgeClient next;
    ASSERT_TRUE(next.Connect(bridge.Port(), &why)) << why;
    ASSERT_TRUE(controller.AcceptCard());
    EXPECT_NE(bridge.WaitForLogLine("port open"), "") << bridge.Output();
    next.Close();
    ExpectCleanExit(bridge, "stopped after 2 clients");
}

}  // namespace
#endif
