// What one capture session saw, counted as it goes and said in its closing
// note, so that a reader can tell at a glance whether the port lost
// anything. No platform calls.
#ifndef PCMCIA_SESSION_TOTALS_H
#define PCMCIA_SESSION_TOTALS_H

#include <atomic>
#include <cstdint>

class NoteText;

// Bytes are H4 frame bytes, the indicator included.
struct SessionTotals {
    uint64_t sentPackets;
    uint64_t sentBytes;
    uint64_t failedWrites;  // sends the driver failed or took only part of
    uint64_t receivedPackets;
    uint64_t receivedBytes;
    uint64_t droppedPackets;  // received whole, never given to the host
    uint64_t skippedBytes;    // began no packet, or the indicator of an overlong header
    uint64_t failedReads;
    uint64_t unconfiguredBytes;  // discarded while the port was not configured
};

// The counters of one session. The host's sending threads count at once
// and so add atomically; the receive thread's counts are its own, plain,
// and read by Totals only once that thread has ended.
class SessionCounters {
  public:
    void CountSent(uint32_t bytes) {
        sentPackets_.fetch_add(1, std::memory_order_relaxed);
        sentBytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    void CountFailedWrite() { failedWrites_.fetch_add(1, std::memory_order_relaxed); }

    // The receive thread's.
    void CountReceived(uint32_t bytes) {
        ++received_.receivedPackets;
        received_.receivedBytes += bytes;
    }
    void CountReceived(uint32_t packets, uint64_t bytes) {
        received_.receivedPackets += packets;
        received_.receivedBytes += bytes;
    }
    void CountDropped() { ++received_.droppedPackets; }
    void CountSkipped(uint32_t bytes) { received_.skippedBytes += bytes; }
    void CountFailedRead() { ++received_.failedReads; }
    void CountUnconfigured(uint32_t bytes) { received_.unconfiguredBytes += bytes; }

    SessionTotals Totals() const;
    // Before a session starts, while no thread counts.
    void Reset();

  private:
    std::atomic<uint64_t> sentPackets_{0};
    std::atomic<uint64_t> sentBytes_{0};
    std::atomic<uint64_t> failedWrites_{0};
    SessionTotals received_ = {};
};

// "sent 3 packets (21 bytes), 0 failed writes; received 2 packets (14
// bytes), 0 dropped; 5 bytes skipped; 0 failed reads; 12 bytes discarded
// before the port was configured"
NoteText& AddSessionTotals(NoteText& note, const SessionTotals& totals);

#endif  // PCMCIA_SESSION_TOTALS_H
