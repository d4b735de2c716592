// One bridge session against a transport of the test's own making, for what
// no real card does on demand: a write that takes only part of a frame. The
// client is one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "client_session.h"

namespace {

// What the fake card's write reports, as a change to the frame's length.
std::atomic<int> writeShortBy{0};

int32_t PCMCIA_CALL FakeOpen() { return 0x5a; }
int32_t PCMCIA_CALL FakeConfig() { return 1; }
int32_t PCMCIA_CALL FakeClose() { return 1; }
void PCMCIA_CALL FakeRegisterAdd(AddRcvDataProc) {}
void PCMCIA_CALL FakeRegisterHandle(HandleRcvDataProc) {}
int32_t PCMCIA_CALL FakeSend(const PacketBuffer* record) {
    const int taken = record->length - writeShortBy.load();
    return taken < 0 ? 0 : taken;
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

    const TransportEntryPoints api{FakeOpen,        FakeConfig,         FakeClose,
                                   FakeRegisterAdd, FakeRegisterHandle, FakeSend};
    HciBridgeOptions options;
    options.controllerSocket = "/nonexistent/pcmcia-controller";
    const std::atomic<bool> stopRequested{false};
    ClientSession session(api, options, &stopRequested);
    const std::string closing = session.Run(ends[0], "test client");
    EXPECT_NE(closing.find(GetParam().ending), std::string::npos) << closing;

    // The session shut its end down: the client sees the end of the stream.
    char byte = 0;
    EXPECT_EQ(read(ends[1], &byte, 1), 0);
    close(ends[0]);
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Bridge, ClientSessionCardWriteTest, ::testing::ValuesIn(CARD_WRITES),
                         [](const ::testing::TestParamInfo<CardWrite>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
