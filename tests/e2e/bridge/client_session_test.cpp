// One bridge session against a transport of the test's own making, for what
// no real card or client does on demand: a write to the card that takes only
// part of a frame, and a client that cannot take what the card delivers
// while it goes on sending. The client is one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client_session.h"

namespace {

// What the fake card's write reports, as a change to the frame's length.
std::atomic<int> writeShortBy{0};

// A card that takes nothing: its write waits until the test lets it go.
std::mutex cardMutex;
std::condition_variable cardChanged;
bool cardStuck = false;
bool cardWriteStarted = false;

void SetCardStuck(bool stuck) {
    {
        std::lock_guard<std::mutex> hold(cardMutex);
        cardStuck = stuck;
        cardWriteStarted = false;
    }
    cardChanged.notify_all();
}

// The fake receive thread, while the port is configured: a 7-byte event to
// the registered handler every millisecond (deliverEvents), or the
// numbered records of NumberedRecord (recordsToDeliver of them) in bursts,
// after the first card write has started if waitForCardWrite.
std::atomic<bool> deliverEvents{false};
std::atomic<int> recordsToDeliver{0};
std::atomic<bool> waitForCardWrite{false};
std::atomic<int> recordsDelivered{0};
std::atomic<AddRcvDataProc> addRcvData{nullptr};
std::atomic<bool> portOpen{false};
std::thread receiveThread;

using Bytes = std::vector<uint8_t>;

// Record i: an event of 5 to 17 parameter bytes, its number first.
Bytes NumberedRecord(int i) {
    const uint8_t length = static_cast<uint8_t>(5 + i % 13);
    Bytes record = {0x04, 0xff, length};
    for (int k = 0; k < length; ++k) {
        record.push_back(static_cast<uint8_t>(k < 4 ? i >> (8 * k) : i + k));
    }
    return record;
}

// Records 0 to count - 1, back to back, as the client must get them.
Bytes NumberedRecords(int count) {
    Bytes stream;
    for (int i = 0; i < count; ++i) {
        const Bytes record = NumberedRecord(i);
        stream.insert(stream.end(), record.begin(), record.end());
    }
    return stream;
}

void Deliver(const Bytes& bytes) {
    auto* record =
        static_cast<PacketBuffer*>(std::malloc(PACKET_BUFFER_HEADER_SIZE + bytes.size()));
    record->length = static_cast<uint16_t>(bytes.size());
    record->offset = 0;
    std::memcpy(PACKET_BUFFER_DATA(record), bytes.data(), bytes.size());
    addRcvData.load()(reinterpret_cast<HANDLE>(1), record);
}

void DeliverNumberedRecords() {
    if (waitForCardWrite.load()) {
        std::unique_lock<std::mutex> hold(cardMutex);
        cardChanged.wait_for(hold, std::chrono::seconds(10), [] { return cardWriteStarted; });
    }
    constexpr int BURST = 50;
    for (int i = 0; i < recordsToDeliver.load() && portOpen.load(); ++i) {
        Deliver(NumberedRecord(i));
        recordsDelivered.fetch_add(1);
        // Bursts with quiet between them, so that records go every way.
        if (i % BURST == BURST - 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void DeliverEvents() {
    const Bytes event = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
    while (portOpen.load()) {
        Deliver(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t PCMCIA_CALL FakeOpen() { return 0x5a; }
int32_t PCMCIA_CALL FakeConfig() {
    portOpen.store(true);
    if (deliverEvents.load()) {
        receiveThread = std::thread(DeliverEvents);
    } else if (recordsToDeliver.load() > 0) {
        receiveThread = std::thread(DeliverNumberedRecords);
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
    {
        std::unique_lock<std::mutex> hold(cardMutex);
        cardWriteStarted = true;
        cardChanged.notify_all();
        cardChanged.wait(hold, [] { return !cardStuck; });
    }
    const int taken = record->length - writeShortBy.load();
    return taken < 0 ? 0 : taken;
}

// Reads count bytes from fd, each wait bounded; fewer if they do not come.
// Every so many bytes it sends the card a command, so that the session
// thread is woken by the client too.
Bytes ReadFromBridge(int fd, std::size_t count, std::size_t commandEvery) {
    const uint8_t reset[] = {0x01, 0x03, 0x0c, 0x00};
    Bytes got;
    std::size_t sinceCommand = 0;
    while (got.size() < count) {
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, 5000) != 1) {
            break;
        }
        uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk, chunk + n);
        sinceCommand += static_cast<std::size_t>(n);
        if (commandEvery != 0 && sinceCommand >= commandEvery) {
            sinceCommand = 0;
            if (write(fd, reset, sizeof reset) != static_cast<ssize_t>(sizeof reset)) {
                break;
            }
        }
    }
    return got;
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

// Records the client cannot take at first (the session's end of the pair
// has little room): the writer thread sends what the client did not take
// while more records come, then the client reads and sends commands, and
// the session thread and the receive thread send again. The client must
// get every record once, whole and in order, and the closing line count
// them.
TEST(ClientSessionTest, RecordsReachTheClientInOrderWhicheverThreadSendsThem) {
    writeShortBy.store(0);
    SetCardStuck(false);
    constexpr int RECORDS = 6000;
    const Bytes expected = NumberedRecords(RECORDS);
    ASSERT_LT(expected.size(), ClientWriter::MAX_WAITING);
    recordsDelivered.store(0);
    recordsToDeliver.store(RECORDS);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

    std::unique_ptr<ClientStream> bridgeEnd = SocketClientStream(ends[0]);
    std::future<std::string> closing =
        std::async(std::launch::async, [&] { return RunSession(*bridgeEnd); });
    // Held back until a third of the records have come.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recordsDelivered.load() < RECORDS / 3 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Bytes got = ReadFromBridge(ends[1], expected.size(), 2000);
    shutdown(ends[1], SHUT_WR);
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string line = closing.get();
    recordsToDeliver.store(0);

    ASSERT_EQ(got.size(), expected.size());
    const auto firstWrong = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(firstWrong.first == got.end())
        << "first wrong byte at " << (firstWrong.first - got.begin());
    EXPECT_NE(line.find("the client closed its end"), std::string::npos) << line;
    EXPECT_NE(line.find("to the client " + std::to_string(RECORDS) + " frames " +
                        std::to_string(expected.size()) + " bytes"),
              std::string::npos)
        << line;
    bridgeEnd.reset();
    close(ends[1]);
}

// The session thread is inside a card write that does not end while the
// card delivers: the records must reach the client all the same.
TEST(ClientSessionTest, RecordsReachTheClientWhileACardWriteDoesNotEnd) {
    writeShortBy.store(0);
    SetCardStuck(true);
    constexpr int RECORDS = 40;
    const Bytes expected = NumberedRecords(RECORDS);
    waitForCardWrite.store(true);
    recordsToDeliver.store(RECORDS);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const uint8_t reset[] = {0x01, 0x03, 0x0c, 0x00};
    ASSERT_EQ(write(ends[1], reset, sizeof reset), static_cast<ssize_t>(sizeof reset));

    std::unique_ptr<ClientStream> bridgeEnd = SocketClientStream(ends[0]);
    std::future<std::string> closing =
        std::async(std::launch::async, [&] { return RunSession(*bridgeEnd); });
    const Bytes got = ReadFromBridge(ends[1], expected.size(), 0);
    SetCardStuck(false);
    shutdown(ends[1], SHUT_WR);
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string line = closing.get();
    waitForCardWrite.store(false);
    recordsToDeliver.store(0);

    EXPECT_EQ(got, expected);
    EXPECT_NE(line.find("the client closed its end"), std::string::npos) << line;
    bridgeEnd.reset();
    close(ends[1]);
}

// A client stream whose sends take nothing at once, and whose writer-thread
// send fails only once a receive has seen the end of the client's stream,
// and a little after: as when the client resets the connection and the
// writer's send is the call that is told.
class ResetTakenBySendStream : public ClientStream {
  public:
    explicit ResetTakenBySendStream(std::unique_ptr<ClientStream> inner)
        : inner_(std::move(inner)) {}

    bool SendAll(const uint8_t* /*bytes*/, std::size_t /*count*/) override {
        std::unique_lock<std::mutex> hold(mutex_);
        sendStarted_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(10), [this] { return receiveEnded_; });
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    }
    long SendSome(const uint8_t* /*bytes*/, std::size_t /*count*/) override { return 0; }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        return Noted(inner_->ReceiveSome(buffer, room));
    }
    void ShutDown() override { inner_->ShutDown(); }
    std::string LastError() override { return inner_->LastError(); }
    bool ReceivesWithoutWaiting() const override { return inner_->ReceivesWithoutWaiting(); }
    long ReceiveNow(uint8_t* buffer, std::size_t room) override {
        return Noted(inner_->ReceiveNow(buffer, room));
    }
    void WaitForClientOrWake() override { inner_->WaitForClientOrWake(); }
    void Wake() override { inner_->Wake(); }

    // Waits (bounded) until the writer thread's send has begun.
    bool SendStarted() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return sendStarted_; });
    }

  private:
    long Noted(long received) {
        if (received == 0) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                receiveEnded_ = true;
            }
            changed_.notify_all();
        }
        return received;
    }

    const std::unique_ptr<ClientStream> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sendStarted_ = false;
    bool receiveEnded_ = false;
};

// The writer thread's send is the one told of the client's reset, and the
// session's receive sees only the end of the stream, at about the same
// time: the session ended because sending failed, and must say so.
TEST(ClientSessionTest, AResetTheWritersSendMetFirstIsTheReason) {
    writeShortBy.store(0);
    SetCardStuck(false);
    recordsToDeliver.store(3);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ResetTakenBySendStream bridgeEnd(SocketClientStream(ends[0]));
    std::future<std::string> closing =
        std::async(std::launch::async, [&] { return RunSession(bridgeEnd); });
    // The records go to the writer thread, whose send waits for the end.
    const bool sendStarted = bridgeEnd.SendStarted();
    shutdown(ends[1], SHUT_WR);
    ASSERT_TRUE(sendStarted);
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string line = closing.get();
    recordsToDeliver.store(0);
    EXPECT_NE(line.find("sending to the client failed; connection closed, port closed"),
              std::string::npos)
        << line;
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Bridge, ClientSessionCardWriteTest, ::testing::ValuesIn(CARD_WRITES),
                         [](const ::testing::TestParamInfo<CardWrite>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
