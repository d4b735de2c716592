/*
 * Carries records from the transport's callbacks to the session and frames the other way.
 * OnAddRcvData stamps and queues a record, OnHandleRcvData wakes the waiting thread, and Receive
 * copies the oldest record into a packet and frees it. The queue belongs to the process and not to
 * a HostLink, so one link at a time may be open.
 */
#include "host_link.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr uint16_t SEND_HEADROOM = 8;

struct QueuedRecord {
    PacketBuffer* record;
    intptr_t device;
    SteadyTime at;
    int64_t unixMicroseconds;
};

// The handlers carry no context, so the queue they fill is the process's.
std::mutex queueLock;
std::condition_variable queueSignal;
std::deque<QueuedRecord> queue;

void PCMCIA_CALL OnAddRcvData(HANDLE device, PacketBuffer* record) {
    // Both clocks are read before the lock is taken, so a wait for the lock does not shift the
    // arrival time.
    QueuedRecord entry{record, reinterpret_cast<intptr_t>(device), std::chrono::steady_clock::now(),
                       UnixMicrosecondsNow()};
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back(entry);
}

void PCMCIA_CALL OnHandleRcvData(HANDLE /*device*/) { queueSignal.notify_one(); }

void FreeQueued() {
    std::lock_guard<std::mutex> hold(queueLock);
    for (const QueuedRecord& entry : queue) {
        std::free(entry.record);
    }
    queue.clear();
}

}  // namespace

int64_t UnixMicrosecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

HostLink::HostLink(const TransportEntryPoints& api) : api_(api) {}

HostLink::~HostLink() {
    Close();
    std::free(sendRecord_);
}

int32_t HostLink::Open() {
    // Records left by an earlier link would otherwise be received as this one's.
    FreeQueued();
    api_.RegisterAddRcvData(OnAddRcvData);
    api_.RegisterHandleRcvData(OnHandleRcvData);
    device_ = api_.OpenCommPort();
    if (device_ == 0) {
        api_.RegisterAddRcvData(nullptr);
        api_.RegisterHandleRcvData(nullptr);
        return 0;
    }
    open_ = true;
    api_.ConfigCommPort();
    return device_;
}

bool HostLink::Send(const hci::Frame& frame) {
    const std::size_t needed = PACKET_BUFFER_HEADER_SIZE + SEND_HEADROOM + frame.size();
    // The record's length field has 16 bits, so the cast below would cut a longer frame short.
    if (frame.size() > 0xffff) {
        return false;
    }
    if (needed > sendCapacity_) {
        // A failed realloc leaves the old block and sendCapacity_ valid, so smaller frames can
        // still be sent.
        void* grown = std::realloc(sendRecord_, needed);
        if (grown == nullptr) {
            return false;
        }
        sendRecord_ = static_cast<PacketBuffer*>(grown);
        sendCapacity_ = needed;
    }
    sendRecord_->length = static_cast<uint16_t>(frame.size());
    sendRecord_->offset = SEND_HEADROOM;
    uint8_t* data =
        reinterpret_cast<uint8_t*>(sendRecord_) + PACKET_BUFFER_HEADER_SIZE + SEND_HEADROOM;
    std::memcpy(data, frame.data(), frame.size());
    const int32_t sent = api_.SendDataToInt(sendRecord_);
    return sent == static_cast<int32_t>(frame.size());
}

bool HostLink::Receive(SteadyTime deadline, ReceivedPacket* packet) {
    QueuedRecord entry{};
    {
        std::unique_lock<std::mutex> hold(queueLock);
        // The queue is tested before any waiting, so a deadline that has already passed still
        // yields a queued record. Session::Exchange polls this way.
        if (!queueSignal.wait_until(hold, deadline, [] { return !queue.empty(); })) {
            return false;
        }
        entry = queue.front();
        queue.pop_front();
    }
    const uint8_t* data = PACKET_BUFFER_DATA(entry.record);
    packet->frame.assign(data, data + entry.record->length);
    packet->device = entry.device;
    packet->at = entry.at;
    packet->unixMicroseconds = entry.unixMicroseconds;
    std::free(entry.record);
    return true;
}

void HostLink::Close() {
    if (open_) {
        // The port goes first: once its receive thread has ended, no handler can be running while
        // they are unregistered and the queue is emptied.
        api_.CloseCommPort();
        open_ = false;
        api_.RegisterAddRcvData(nullptr);
        api_.RegisterHandleRcvData(nullptr);
    }
    FreeQueued();
}
