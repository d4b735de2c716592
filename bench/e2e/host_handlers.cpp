/*
 * Counts the records and packets a loop hands over and passes one tally per run to a waiting
 * thread. CountRecord adds up the bytes and frees the record; CountPacket then counts the packet,
 * and at packetsPerRun stamps the time and publishes the tally under tallyLock for TakeRunTally. A
 * doorbell from the transport takes the same two calls but runs the action instead of being
 * counted.
 */
#include "host_handlers.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bench_clock.h"

namespace {

struct Counters {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    bool doorbellRang = false;
};

// Touched only on the receive thread.
Counters transportCounters;
Counters baselineCounters;
// Only its address matters: it is the device value that tells baseline calls from the transport's.
const char baselineDeviceTag = 0;

// Read once per packet and once per doorbell: plain loads.
std::atomic<uint64_t> packetsPerRun{0};
std::atomic<void (*)()> doorbellAction{nullptr};

std::mutex tallyLock;
std::condition_variable tallyHandedOver;
RunTally handedOver;

Counters& CountersOf(HANDLE device) {
    return device == BaselineDevice() ? baselineCounters : transportCounters;
}

bool IsDoorbell(const PacketBuffer* record) {
    // The length is compared first, so memcmp never reads past a shorter record.
    return record->length == sizeof DOORBELL_EVENT &&
           std::memcmp(PACKET_BUFFER_DATA(record), DOORBELL_EVENT, sizeof DOORBELL_EVENT) == 0;
}

void PCMCIA_CALL CountRecord(HANDLE device, PacketBuffer* record) {
    Counters& counters = CountersOf(device);
    // Only marks the doorbell; the action waits for CountPacket, when this record has been freed.
    // On the baseline device the same bytes count as data.
    if (device != BaselineDevice() && IsDoorbell(record)) {
        counters.doorbellRang = true;
    } else {
        counters.bytes += record->length;
    }
    std::free(record);
}

void PCMCIA_CALL CountPacket(HANDLE device) {
    Counters& counters = CountersOf(device);
    if (counters.doorbellRang) {
        counters.doorbellRang = false;
        if (void (*action)() = doorbellAction.load(std::memory_order_relaxed)) {
            action();
        }
        return;
    }
    // With 256 set, calls 1 to 255 return here and the 256th goes on. While it is 0, no run
    // completes.
    if (++counters.packets != packetsPerRun.load(std::memory_order_relaxed)) {
        return;
    }
    // Read before the lock is taken, so that waiting for it does not count as run time.
    const double now = NowSeconds();
    {
        std::lock_guard<std::mutex> hold(tallyLock);
        handedOver = RunTally{true, counters.packets, counters.bytes, now};
    }
    tallyHandedOver.notify_one();
    // The next run starts from zero; only this thread counts here.
    counters.packets = 0;
    counters.bytes = 0;
}

}  // namespace

HostHandlers CountingHandlers() { return HostHandlers{CountRecord, CountPacket}; }

HANDLE BaselineDevice() { return const_cast<HANDLE>(static_cast<const void*>(&baselineDeviceTag)); }

void SetDoorbellAction(void (*action)()) { doorbellAction.store(action); }

void SetPacketsPerRun(uint64_t packets) { packetsPerRun.store(packets, std::memory_order_relaxed); }

RunTally TakeRunTally(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(tallyLock);
    if (!tallyHandedOver.wait_for(hold, limit, [] { return handedOver.complete; })) {
        return RunTally{};
    }
    const RunTally tally = handedOver;
    // Emptied so that the next call waits for a new run instead of taking this tally again.
    handedOver = RunTally{};
    return tally;
}
