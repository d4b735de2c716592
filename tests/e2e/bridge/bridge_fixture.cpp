#include "bridge_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateBtvirt* BridgeTest::btvirt = nullptr;

void BridgeTest::SetUpTestSuite() {
    btvirt = new PrivateBtvirt;
    std::string why;
    ASSERT_TRUE(btvirt->Start(&why)) << why;
}

void BridgeTest::TearDownTestSuite() {
    delete btvirt;
    btvirt = nullptr;
}

namespace {

// Events a client may find ahead of its own answer.
constexpr int MOST_EARLIER_EVENTS = 16;

}  // namespace

void ExpectWorkingClient(uint16_t port) {
    BridgeClient client;
    std::string why;
    ASSERT_TRUE(client.Connect(port, &why)) << why;
    ASSERT_TRUE(client.Send(ResetCommand()));
    // The card is the same controller for every client: the answer to a
    // command that the last client sent just before it left can still be on
    // its way and come first, as a host stack opening the card may find.
    // What is matched is the answer to this Reset, by its opcode.
    const Bytes complete = ResetComplete();
    for (int skipped = 0; skipped <= MOST_EARLIER_EVENTS; ++skipped) {
        Bytes header;
        Bytes parameters;
        ASSERT_TRUE(client.Receive(3, &header));
        ASSERT_EQ(header[0], 0x04) << "the card sent a packet that is not an event";
        ASSERT_TRUE(client.Receive(header[2], &parameters));
        Bytes event = header;
        event.insert(event.end(), parameters.begin(), parameters.end());
        const bool answersReset = header[1] == complete[1] && event.size() >= 6 &&
                                  event[4] == complete[4] && event[5] == complete[5];
        if (answersReset) {
            EXPECT_EQ(event, complete);
            return;
        }
    }
    ADD_FAILURE() << "no answer to Reset among " << MOST_EARLIER_EVENTS + 1 << " events";
}

void ExpectCleanExit(RunningBridge& bridge, const std::string& lastLine) {
    int exitCode = -1;
    ASSERT_TRUE(bridge.Wait(&exitCode)) << "the bridge did not exit: " << bridge.Output();
    EXPECT_EQ(exitCode, 0) << bridge.Output();
    EXPECT_NE(bridge.Output().find(lastLine), std::string::npos) << bridge.Output();
}

InputFifo::InputFifo(const std::string& name)
    : path_("/tmp/" + name + "-" + std::to_string(getpid())) {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) == 0) {
        // Read and write: opening does not wait for the bridge to open it.
        writer_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
}

InputFifo::~InputFifo() {
    Close();
    Unlink();
}

void InputFifo::Unlink() { unlink(path_.c_str()); }

void InputFifo::Close() {
    if (writer_ >= 0) {
        close(writer_);
        writer_ = -1;
    }
}
