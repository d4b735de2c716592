#include "host_handlers.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "bench_clock.h"

namespace {

struct Counters {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

// Only the thread that is handed packets with that device touches them.
Counters transportCounters;
Counters baselineCounters;
const char baselineDeviceTag = 0;

// Read once per packet: a plain load, no read-modify-write.
std::atomic<uint64_t> packetsPerRun{0};

std::mutex tallyLock;
std::condition_variable tallyHandedOver;
RunTally handedOver;

Counters& CountersOf(HANDLE device) {
    return device == BaselineDevice() ? baselineCounters : transportCounters;
}

void PCMCIA_CALL CountRecord(HANDLE device, PacketBuffer* record) {
    CountersOf(device).bytes += record->length;
    std::free(record);
}

void PCMCIA_CALL CountPacket(HANDLE device) {
    Counters& counters = CountersOf(device);
    if (++counters.packets != packetsPerRun.load(std::memory_order_relaxed)) {
        return;
    }
    const double now = NowSeconds();
    {
        std::lock_guard<std::mutex> hold(tallyLock);
        handedOver = RunTally{true, counters.packets, counters.bytes, now};
    }
    tallyHandedOver.notify_one();
    // The next run starts from zero; only this thread counts here.
    counters = Counters{};
}

}  // namespace

HostHandlers CountingHandlers() { return HostHandlers{CountRecord, CountPacket}; }

HANDLE BaselineDevice() { return const_cast<HANDLE>(static_cast<const void*>(&baselineDeviceTag)); }

void SetPacketsPerRun(uint64_t packets) { packetsPerRun.store(packets, std::memory_order_relaxed); }

RunTally TakeRunTally(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(tallyLock);
    if (!tallyHandedOver.wait_for(hold, limit, [] { return handedOver.complete; })) {
        return RunTally{};
    }
    const RunTally tally = handedOver;
    handedOver = RunTally{};
    return tally;
}
