/*
 * Takes a copy of a session's counters and words it as one sentence for the closing note. Counts
 * from sending threads are atomics read one by one, while the receive side is copied whole as a
 * plain struct.
 */
#include "session_totals.h"

#include "note_text.h"

namespace {

// Only exactly 1 takes the singular, so 0 reads "0 packets". The two words carry the punctuation
// that follows them.
NoteText& AddCount(NoteText& note, uint64_t count, const char* one, const char* many) {
    return note.Add(count).Add(count == 1 ? one : many);
}

}  // namespace

SessionTotals SessionCounters::Totals() const {
    SessionTotals totals = received_;
    // Each load is whole, but the three are not one snapshot: a send counted meanwhile may show in
    // the bytes and not in the packets.
    totals.sentPackets = sentPackets_.load(std::memory_order_relaxed);
    totals.sentBytes = sentBytes_.load(std::memory_order_relaxed);
    totals.failedWrites = failedWrites_.load(std::memory_order_relaxed);
    return totals;
}

void SessionCounters::Reset() {
    sentPackets_.store(0, std::memory_order_relaxed);
    sentBytes_.store(0, std::memory_order_relaxed);
    failedWrites_.store(0, std::memory_order_relaxed);
    received_ = SessionTotals{};
}

NoteText& AddSessionTotals(NoteText& note, const SessionTotals& totals) {
    note.Add("sent ");
    AddCount(note, totals.sentPackets, " packet (", " packets (");
    AddCount(note, totals.sentBytes, " byte), ", " bytes), ");
    AddCount(note, totals.failedWrites, " failed write; ", " failed writes; ");
    note.Add("received ");
    AddCount(note, totals.receivedPackets, " packet (", " packets (");
    AddCount(note, totals.receivedBytes, " byte), ", " bytes), ");
    AddCount(note, totals.droppedPackets, " dropped; ", " dropped; ");
    AddCount(note, totals.skippedBytes, " byte skipped; ", " bytes skipped; ");
    AddCount(note, totals.failedReads, " failed read; ", " failed reads; ");
    AddCount(note, totals.unconfiguredBytes, " byte", " bytes");
    return note.Add(" discarded before the port was configured");
}
