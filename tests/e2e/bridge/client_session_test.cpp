// One bridge session against a transport of the test's own making, for what
// no real card or client does on demand: a write to the card that takes only
// part of a frame, and a client that cannot take what the card delivers
// while it goes on sending. The client is one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "client_session.h"

namespace {

// What the fake card's write reports, as a change to the frame's length.
std::atomic<int> writeShortBy{0};

// The fake receive thread: while the port is configured, a 7-byte event to
// the registered handler every millisecond, if deliverEvents is set.
std::atomic<bool> deliverEvents{false};
std::atomic<AddRcvDataProc> addRcvData{nullptr};
std::atomic<bool> portOpen{false};
std::thread receiveThread;

void DeliverEvents() {
    const uint8_t event[] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
    while (portOpen.load()) {
        auto* record =
            static_cast<PacketBuffer*>(std::malloc(PACKET_BUFFER_HEADER_SIZE + sizeof event));
        record->length = sizeof event;
        record->offset = 0;
        std::memcpy(PACKET_BUFFER_DATA(record), event, sizeof event);
        addRcvData.load()(reinterpret_cast<HANDLE>(1), record);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t PCMCIA_CALL FakeOpen() { return 0x5a; }
int32_t PCMCIA_CALL FakeConfig() {
    portOpen.store(true);
    if (deliverEvents.load()) {
        receiveThread = std::thread(DeliverEvents);
    }
    return 1;
}
// As the real close: the receive thread has ended when it returns.
int32_t PCMCIA_CALL FakeClose() {
    portOpen.store(false);
    if (receiveThread.joinable()) {
        receiveThread.join();
    }
    return 1;
}
void PCMCIA_CALL FakeRegisterAdd(AddRcvDataProc handler) { addRcvData.store(handler); }
void PCMCIA_CALL FakeRegisterHandle(HandleRcvDataProc) {}
int32_t PCMCIA_CALL FakeSend(const PacketBuffer* record) {
    const int taken = record->length - writeShortBy.load();
    return taken < 0 ? 0 : taken;
}

// Serves the client at the other end of bridgeEnd on the fake transport
// until the session ends; returns its closing line.
std::string RunSession(ClientStream& bridgeEnd) {
    const TransportEntryPoints api{FakeOpen,        FakeConfig,         FakeClose,
                                   FakeRegisterAdd, FakeRegisterHandle, FakeSend};
    HciBridgeOptions options;
    options.controllerSocket = "/nonexistent/pcmcia-controller";
    const std::atomic<bool> stopRequested{false};
    ClientSession session(api, options, &stopRequested);
    return session.Run(bridgeEnd, "test client");
}

struct CardWrite {
    const char* name;
    int shortBy;
    const char* ending;
};

[[maybe_unused]] void PrintTo(const CardWrite& write, std::ostream* out) { *out << write.name; }

const CardWrite CARD_WRITES[] = {
    {"Whole", 0, "the client closed its end; connection closed, port closed; to the card 2 frames"},
    {"OneByteShort", 1,
     "writing to the card failed: the card took 3 of the 4 bytes of frame 1 (indicator 0x01): a "
     "short write"},
    {"Nothing", 4,
     "writing to the card failed: the card took 0 of the 4 bytes of frame 1 (indicator 0x01): the "
     "write failed"},
};

class ClientSessionCardWriteTest : public ::testing::TestWithParam<CardWrite> {};

TEST_P(ClientSessionCardWriteTest, OnlyAWholeFrameKeepsTheSessionGoing) {
    writeShortBy.store(GetParam().shortBy);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const uint8_t twoResets[] = {0x01, 0x03, 0x0c, 0x00, 0x01, 0x03, 0x0c, 0x00};
    ASSERT_EQ(write(ends[1], twoResets, sizeof twoResets), static_cast<ssize_t>(sizeof twoResets));
    // The client leaves once it has sent them: a session that goes on
    // after a short write ends at the end of the stream instead.
    shutdown(ends[1], SHUT_WR);

    std::unique_ptr<ClientStream> bridgeEnd = SocketClientStream(ends[0]);
    const std::string closing = RunSession(*bridgeEnd);
    EXPECT_NE(closing.find(GetParam().ending), std::string::npos) << closing;

    // The session shut its end down: the client sees the end of the stream
    // while the bridge's end is still open.
    char byte = 0;
    EXPECT_EQ(read(ends[1], &byte, 1), 0);
    bridgeEnd.reset();
    close(ends[1]);
}

// The client still sends but no longer takes anything (its end is shut for
// reading): the first record sent to it fails, and the session must end on
// that, not wait for the client to leave.
TEST(ClientSessionTest, AClientThatCannotTakeARecordEndsTheSession) {
    writeShortBy.store(0);
    deliverEvents.store(true);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(shutdown(ends[1], SHUT_RD), 0);

    std::unique_ptr<ClientStream> bridgeEnd = SocketClientStream(ends[0]);
    const std::string closing = RunSession(*bridgeEnd);
    deliverEvents.store(false);
    EXPECT_NE(closing.find("sending to the client failed; connection closed, port closed"),
              std::string::npos)
        << closing;
    bridgeEnd.reset();
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Bridge, ClientSessionCardWriteTest, ::testing::ValuesIn(CARD_WRITES),
                         [](const ::testing::TestParamInfo<CardWrite>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
