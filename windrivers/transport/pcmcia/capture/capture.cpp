#include "capture.h"

#include <atomic>
#include <cstring>

#include "btsnoop_records.h"
#include "capture_file.h"
#include "capture_log.h"
#include "h4_kinds.h"
#include "host_facts.h"
#include "note_coalescer.h"
#include "note_text.h"
#include "privacy_cut.h"
#include "rcv_reassembler.h"
#include "rcv_tap.h"
#include "receive_notes.h"
#include "session_totals.h"
#include "transport_state.h"

namespace {

// Skipped and rejected bytes shown in a note.
constexpr std::size_t NOTE_BYTES = 8;
constexpr std::size_t MAX_PATH_LENGTH = 1024;
// The longest private record of a received packet: a whole event (code,
// length and 255 bytes).
constexpr std::size_t MAX_PRIVATE_RECORD = 257;

// Set by CaptureStart before the receive thread starts and cleared by
// CaptureStop after it has ended, both under publishLock; the host's
// senders use it only under that lock, so a log is never freed under them.
std::atomic<CaptureLog*> activeLog{nullptr};
CaptureLock publishLock;
// Under publishLock: the number of the capture now on, counted from 1 in a
// process; also the tickets of sends.
uint32_t session = 0;

// The receive thread's alone: the run of identical read failures, and the
// time of the last read, which its packets and notes carry (the clock is
// read once per read, not per packet).
struct ReadRun {
    DWORD failingError;
    uint32_t failures;
    uint64_t readTime;
};
ReadRun readRun;

// The session's totals, for its closing note; and the receive thread's
// coalescing of the notes a bad stream repeats.
SessionCounters counters;
NoteCoalescer coalescer;
// The privacy mode, set before the session is published.
std::atomic<bool> headersOnly{false};

CaptureLog& ActiveLog() { return *activeLog.load(std::memory_order_relaxed); }

void Note(CaptureLog& log, const NoteText& note) {
    // With its terminating zero, as readers of system notes expect.
    LogRecord(log, btsnoop::SYSTEM_NOTE, note.Text(), note.Size());
}

// A note of the receive thread's, in the time of its read.
void ReadNote(const NoteText& note) {
    LogReceived(ActiveLog(), btsnoop::SYSTEM_NOTE, note.Text(), note.Size(), readRun.readTime);
}

// The receive thread's: whether a note of kind about amount bytes is to be
// written, after a summary of the earlier ones like it when one is due.
bool Coalesce(NoteKind kind, uint64_t amount) {
    const NoteOffer offer = coalescer.Offer(kind, readRun.readTime / 1000, amount);
    if (offer.held.count > 0) {
        NoteText summary;
        ReadNote(AddHeldNotes(summary, offer.held));
    }
    return offer.write;
}

void EndCoalescedRuns(uint64_t now, bool all) {
    HeldNotes held;
    while (all ? coalescer.TakeAny(&held) : coalescer.TakeEnded(now / 1000, &held)) {
        NoteText summary;
        ReadNote(AddHeldNotes(summary, held));
    }
}

void EndFailureRun() {
    if (readRun.failures > 1) {
        NoteText note;
        note.Add("read failed ").Add(readRun.failures).Add(" times in a row with error ");
        ReadNote(note.Add(static_cast<uint32_t>(readRun.failingError)));
    }
    readRun.failures = 0;
    readRun.failingError = 0;
}

// The privacy mode's record of a received packet: data cut after its
// header, events without their keys. Out of line: the common path below
// then needs no stack of its own.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void LogPrivatePacket(const H4PacketKind& kind, const uint8_t* packet, uint32_t data) {
    uint8_t kept[MAX_PRIVATE_RECORD];
    const uint32_t size = PrivateRecordLength(packet[0], data);
    if (size > sizeof kept) {
        return;  // nothing the controller sends keeps more
    }
    std::memcpy(kept, packet + 1, size);
    MaskSecrets(packet[0], kept, size);
    LogReceived(ActiveLog(), kind.MonitorOpcode(true), kept, size, readRun.readTime, data);
}

// The reassembler's tap: runs on the receive thread.
void TapDelivered(const uint8_t* packet, int32_t length) {
    // In the buffer before the host has it: a frame the host sends in reply
    // comes after it in the capture.
    counters.CountReceived(static_cast<uint32_t>(length));
    const H4PacketKind* kind = FindH4PacketKind(packet[0]);
    if (kind == nullptr) {
        return;
    }
    const auto data = static_cast<uint32_t>(length - 1);
    if (headersOnly.load(std::memory_order_relaxed)) {
        LogPrivatePacket(*kind, packet, data);
        return;
    }
    LogReceived(ActiveLog(), kind->MonitorOpcode(true), packet + 1, data, readRun.readTime);
}

void TapDropped(const uint8_t* packet, int32_t length, RcvDrop why) {
    counters.CountDropped();
    const NoteKind kind =
        why == RcvDrop::NoHandler ? NoteKind::DroppedPacket : NoteKind::UnrecordedPacket;
    if (!Coalesce(kind, static_cast<uint64_t>(length))) {
        return;
    }
    NoteText note;
    note.Add("dropped a received ").Add(H4KindName(packet[0])).Add(" packet of ");
    note.AddSigned(length).Add(" bytes: ");
    note.Add(why == RcvDrop::NoHandler ? "a handler is not registered"
                                       : "no memory for its record");
    ReadNote(note);
}

void TapSkipped(const uint8_t* bytes, int32_t count) {
    counters.CountSkipped(static_cast<uint32_t>(count));
    if (!Coalesce(NoteKind::SkippedBytes, static_cast<uint64_t>(count))) {
        return;
    }
    NoteText note;
    note.Add("skipped ").AddSigned(count).Add(count == 1 ? " byte" : " bytes");
    note.Add(" that begin no packet");
    // Bytes out of step may be a payload's: not shown in a private capture.
    if (!headersOnly.load(std::memory_order_relaxed)) {
        note.Add(": ").AddHex(bytes, static_cast<std::size_t>(count), NOTE_BYTES);
    }
    ReadNote(note);
}

void TapRejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
    // Its indicator is the byte skipped.
    counters.CountSkipped(1);
    if (!Coalesce(NoteKind::OverlongHeader, 1)) {
        return;
    }
    NoteText note;
    ReadNote(AddOverlongHeader(note, H4KindName(header[0]), header, headerLength, bodyLength,
                               MAX_PACKET_BODY));
}

constexpr RcvTap CAPTURE_TAP = {TapDelivered, TapDropped, TapSkipped, TapRejected};

}  // namespace

void CaptureStart(const char* devicePath) {
    char path[MAX_PATH_LENGTH];
    if (activeLog.load() != nullptr || !CapturePathFromEnvironment(path, sizeof path)) {
        return;
    }
    CaptureLog* log = StartCaptureLog(path);
    if (log == nullptr) {
        return;
    }
    readRun = ReadRun{};
    publishLock.Enter();
    const uint32_t number = ++session;
    publishLock.Leave();
    counters.Reset();
    coalescer = NoteCoalescer{};
    char privacy[16];
    headersOnly.store(CaptureSetting(CAPTURE_PRIVACY_VARIABLE, privacy, sizeof privacy) &&
                      PrivacyAsked(privacy));
    // Each session starts as a controller of its own in the monitor's view.
    uint8_t newIndex[btsnoop::NEW_INDEX_SIZE];
    btsnoop::PutNewIndex(newIndex, "pcmcia");
    LogRecord(*log, btsnoop::NEW_INDEX, newIndex, sizeof newIndex);
    Note(*log,
         NoteText().Add("port opened: ").Add(devicePath).Add(" (session ").Add(number).Add(")"));
    HostFacts facts;
    GatherHostFacts(&facts);
    NoteText host;
    Note(*log, AddHostFacts(host.Add("host: "), facts));
    if (headersOnly.load()) {
        NoteText notice;
        Note(*log, AddPrivacyNotice(notice));
    }

    publishLock.Enter();
    activeLog.store(log);
    publishLock.Leave();
    transportState.rcvTap = &CAPTURE_TAP;
}

namespace {

CaptureLog* Unpublish() {
    CaptureLog* log = activeLog.load();
    if (log == nullptr) {
        return nullptr;
    }
    transportState.rcvTap = nullptr;
    publishLock.Enter();
    activeLog.store(nullptr);
    publishLock.Leave();
    return log;
}

}  // namespace

void CaptureStop() {
    // The receive thread has ended: its run of failures is this thread's
    // to close.
    if (activeLog.load() != nullptr) {
        EndFailureRun();
        EndCoalescedRuns(0, true);
    }
    CaptureLog* log = Unpublish();
    if (log == nullptr) {
        return;
    }
    EndCaptureSession(*log);
    NoteText totals;
    AddSessionTotals(totals.Add("session totals: "), counters.Totals());
    // What the receive thread had of a packet that never finished.
    if (rcvLength > 0) {
        totals.Add("; ").Add(static_cast<uint32_t>(rcvLength));
        totals.Add(rcvLength == 1 ? " byte" : " bytes")
            .Add(" of an unfinished packet left at close");
    }
    Note(*log, totals);
    Note(*log, NoteText().Add("port closed"));
    LogRecord(*log, btsnoop::DELETE_INDEX, nullptr, 0);
    StopCaptureLog(log);
}

void CaptureDiscard() {
    CaptureLog* log = Unpublish();
    if (log == nullptr) {
        return;
    }
    StopCaptureLog(log, true);
    // The next port's session is the one this should have been.
    publishLock.Enter();
    --session;
    publishLock.Leave();
}

uint32_t CaptureSending(const uint8_t* frame, uint16_t length) {
    if (activeLog.load(std::memory_order_relaxed) == nullptr) {
        return 0;
    }
    publishLock.Enter();
    CaptureLog* log = activeLog.load(std::memory_order_relaxed);
    if (log == nullptr) {
        publishLock.Leave();
        return 0;
    }
    counters.CountSent(length);
    switch (LogHostFrame(*log, frame, length, headersOnly.load(std::memory_order_relaxed))) {
        case HostFrame::Kept:
            break;
        case HostFrame::NoFrame:
            Note(*log, NoteText().Add("sent ").Add(length).Add(" bytes that begin no frame"));
            break;
        case HostFrame::Unreadable:
            Note(*log, NoteText().Add("sent ").Add(length).Add(" bytes that cannot be read"));
            break;
    }
    const uint32_t ticket = session;
    publishLock.Leave();
    return ticket;
}

void CaptureSendEnded(uint32_t ticket, uint16_t length, uint32_t taken, DWORD error) {
    if (taken >= length || activeLog.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    NoteText note;
    if (error != ERROR_SUCCESS) {
        note.Add("write of ").Add(length).Add(" bytes failed with error ");
        note.Add(static_cast<uint32_t>(error));
    } else {
        note.Add("short write: the driver took ").Add(taken).Add(" of ").Add(length).Add(" bytes");
    }
    publishLock.Enter();
    // A send that outlived its port says nothing in the next one's capture.
    CaptureLog* log = activeLog.load(std::memory_order_relaxed);
    if (log != nullptr && ticket == session) {
        counters.CountFailedWrite();
        Note(*log, note);
    }
    publishLock.Leave();
}

void CaptureReadEnded(bool failed, DWORD error) {
    if (activeLog.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    readRun.readTime = CaptureClockMicroseconds();
    EndCoalescedRuns(readRun.readTime, false);
    if (failed) {
        counters.CountFailedRead();
    }
    if (!failed) {
        if (readRun.failures > 0) {
            EndFailureRun();
        }
        return;
    }
    if (readRun.failures > 0 && readRun.failingError == error) {
        ++readRun.failures;
        return;
    }
    EndFailureRun();
    NoteText note;
    note.Add("read failed with error ").Add(static_cast<uint32_t>(error)).Add("; retrying");
    ReadNote(note);
    readRun.failingError = error;
    readRun.failures = 1;
}

void CaptureUnconfiguredDrop(int32_t count) {
    if (count <= 0 || activeLog.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    counters.CountUnconfigured(static_cast<uint32_t>(count));
    if (Coalesce(NoteKind::UnconfiguredDrop, static_cast<uint64_t>(count))) {
        NoteText note;
        ReadNote(AddUnconfiguredDrop(note, static_cast<uint32_t>(count)));
    }
}
