#include "stream_rig.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "device_discovery.h"
#include "pcmcia_transport.h"

namespace {

constexpr std::chrono::seconds LIMIT{30};
constexpr std::size_t READ_SIZE = 9216;  // what the receive thread asks for at most

using Clock = std::chrono::steady_clock;

// What the handlers count. They carry no context, so it is the process's.
std::atomic<uint64_t> deliveredBytes{0};
std::atomic<uint64_t> deliveredPackets{0};
std::atomic<uint64_t> packetsWanted{0};
// ReadFile calls on the card when the last wanted packet was handed over:
// the reads that delivered, not counting the one issued after them.
std::atomic<standin::CardId> countedCard{standin::NO_CARD};
std::atomic<uint64_t> readsAtLastPacket{0};
std::mutex doneLock;
std::condition_variable doneSignal;

void PCMCIA_CALL CountRecord(HANDLE, PacketBuffer* record) {
    deliveredBytes.fetch_add(record->length, std::memory_order_relaxed);
    std::free(record);
}

void PCMCIA_CALL CountPacket(HANDLE) {
    if (deliveredPackets.fetch_add(1, std::memory_order_relaxed) + 1 ==
        packetsWanted.load(std::memory_order_relaxed)) {
        readsAtLastPacket.store(standin::ReadsIssued(countedCard.load()));
        std::lock_guard<std::mutex> hold(doneLock);
        doneSignal.notify_all();
    }
}

// Writes the whole stream from the controller's side, blocking as the
// socket fills.
void Feed(int fd, const std::vector<uint8_t>& stream, std::atomic<bool>* failed) {
    std::size_t sent = 0;
    while (sent < stream.size()) {
        const ssize_t n = send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed->store(true);
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

bool StreamRig::SetUp(std::string* why) {
    standin::Reset();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    controllerEnd_ = ends[1];
    tap_ = dup(ends[0]);
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    card_ = standin::InstallStreamCard(cardModel, ends[0]);
    if (tap_ < 0 || card_ == standin::NO_CARD) {
        *why = "the stream card could not be installed";
        return false;
    }
    countedCard.store(card_);
    RegisterAddRcvData(CountRecord);
    RegisterHandleRcvData(CountPacket);
    return true;
}

StreamRig::~StreamRig() {
    RegisterAddRcvData(nullptr);
    RegisterHandleRcvData(nullptr);
    for (int fd : {controllerEnd_, tap_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    standin::Reset();
}

DeliveryRun StreamRig::ThroughTransport(const std::vector<uint8_t>& stream, uint64_t packets) {
    DeliveryRun run;
    deliveredBytes.store(0);
    deliveredPackets.store(0);
    packetsWanted.store(packets);
    const std::size_t readsBefore = standin::ReadsIssued(card_);
    ConfigCommPort();
    if (OpenCommPort() == 0) {
        run.why = "OpenCommPort found no card";
        return run;
    }
    std::atomic<bool> feedFailed{false};
    const Clock::time_point start = Clock::now();
    std::thread feeder(Feed, controllerEnd_, std::cref(stream), &feedFailed);
    bool delivered = false;
    {
        std::unique_lock<std::mutex> hold(doneLock);
        delivered = doneSignal.wait_until(hold, start + LIMIT, [packets] {
            return deliveredPackets.load(std::memory_order_relaxed) >= packets;
        });
    }
    run.seconds = SecondsSince(start);
    feeder.join();
    CloseCommPort();
    run.reads = readsAtLastPacket.load() - readsBefore;
    run.bytes = deliveredBytes.load();
    run.packets = deliveredPackets.load();
    if (feedFailed.load()) {
        run.why = "writing the stream failed";
    } else if (!delivered) {
        run.why = "the handlers were not given every packet within the limit";
    } else {
        run.ok = true;
    }
    return run;
}

DeliveryRun StreamRig::PlainReadLoop(const std::vector<uint8_t>& stream) {
    static uint8_t buffer[READ_SIZE];
    DeliveryRun run;
    std::atomic<bool> feedFailed{false};
    const Clock::time_point start = Clock::now();
    std::thread feeder(Feed, controllerEnd_, std::cref(stream), &feedFailed);
    // The card's end is non-blocking (the stand-in made it so): wait for it
    // to be readable, then read, as the stand-in's own service thread does.
    while (run.bytes < stream.size()) {
        pollfd readable{tap_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + LIMIT - Clock::now());
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            run.why = "the plain loop did not get the whole stream within the limit";
            break;
        }
        const ssize_t n = read(tap_, buffer, sizeof buffer);
        if (n > 0) {
            run.bytes += static_cast<uint64_t>(n);
            ++run.reads;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            run.why = "the stream ended";
            break;
        }
    }
    run.seconds = SecondsSince(start);
    feeder.join();
    run.ok = run.why.empty() && !feedFailed.load();
    return run;
}

std::vector<uint8_t> AclStream(std::size_t payload, std::size_t count) {
    std::vector<uint8_t> stream;
    stream.reserve((5 + payload) * count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t header[] = {0x02, 0x2a, 0x20, static_cast<uint8_t>(payload & 0xff),
                                  static_cast<uint8_t>(payload >> 8)};
        stream.insert(stream.end(), header, header + sizeof header);
        for (std::size_t b = 0; b < payload; ++b) {
            stream.push_back(static_cast<uint8_t>(i + b));
        }
    }
    return stream;
}

std::vector<uint8_t> EventStream(std::size_t count) {
    // Command Complete for Reset: the 7-byte event a controller sends most.
    const uint8_t event[] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
    std::vector<uint8_t> stream;
    stream.reserve(sizeof event * count);
    for (std::size_t i = 0; i < count; ++i) {
        stream.insert(stream.end(), event, event + sizeof event);
    }
    return stream;
}
