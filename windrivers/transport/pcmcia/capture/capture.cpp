#include "capture.h"

#include <atomic>
#include <cstring>

#include "btsnoop_records.h"
#include "capture_file.h"
#include "capture_log.h"
#include "h4_kinds.h"
#include "note_text.h"
#include "rcv_tap.h"
#include "transport_state.h"

namespace {

// Skipped and rejected bytes shown in a note.
constexpr std::size_t NOTE_BYTES = 8;
constexpr std::size_t MAX_PATH_LENGTH = 1024;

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

CaptureLog& ActiveLog() { return *activeLog.load(std::memory_order_relaxed); }

void Note(CaptureLog& log, const NoteText& note) {
    // With its terminating zero, as readers of system notes expect.
    LogRecord(log, btsnoop::SYSTEM_NOTE, note.Text(), note.Size());
}

// A note of the receive thread's, in the time of its read.
void ReadNote(const NoteText& note) {
    LogRecord(ActiveLog(), btsnoop::SYSTEM_NOTE, note.Text(), note.Size(), readRun.readTime);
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

// The reassembler's tap: runs on the receive thread.
void TapDelivered(const uint8_t* packet, int32_t length) {
    // In the buffer before the host has it: a frame the host sends in reply
    // comes after it in the capture.
    const H4PacketKind* kind = FindH4PacketKind(packet[0]);
    if (kind != nullptr) {
        LogRecord(ActiveLog(), kind->MonitorOpcode(true), packet + 1,
                  static_cast<std::size_t>(length - 1), readRun.readTime);
    }
}

void TapDropped(const uint8_t* packet, int32_t length, RcvDrop why) {
    NoteText note;
    note.Add("dropped a received ").Add(H4KindName(packet[0])).Add(" packet of ");
    note.AddSigned(length).Add(" bytes: ");
    note.Add(why == RcvDrop::NoHandler ? "a handler is not registered"
                                       : "no memory for its record");
    ReadNote(note);
}

void TapSkipped(const uint8_t* bytes, int32_t count) {
    NoteText note;
    note.Add("skipped ").AddSigned(count).Add(count == 1 ? " byte" : " bytes");
    note.Add(" that begin no packet: ");
    note.AddHex(bytes, static_cast<std::size_t>(count), NOTE_BYTES);
    ReadNote(note);
}

void TapRejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
    NoteText note;
    note.Add("skipped the indicator of an overlong ").Add(H4KindName(header[0]));
    note.Add(" header: it announces a ").AddSigned(bodyLength).Add("-byte body, at most ");
    note.AddSigned(RCV_BUFFER_SIZE / 2).Add(" fit: ");
    note.AddHex(header, static_cast<std::size_t>(headerLength), NOTE_BYTES);
    ReadNote(note);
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
    // Each session starts as a controller of its own in the monitor's view.
    uint8_t newIndex[btsnoop::NEW_INDEX_SIZE];
    btsnoop::PutNewIndex(newIndex, "pcmcia");
    LogRecord(*log, btsnoop::NEW_INDEX, newIndex, sizeof newIndex);
    Note(*log,
         NoteText().Add("port opened: ").Add(devicePath).Add(" (session ").Add(number).Add(")"));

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
    }
    CaptureLog* log = Unpublish();
    if (log == nullptr) {
        return;
    }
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
    switch (LogHostFrame(*log, frame, length)) {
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
        Note(*log, note);
    }
    publishLock.Leave();
}

void CaptureReadEnded(bool failed, DWORD error) {
    if (activeLog.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    readRun.readTime = CaptureClockMicroseconds();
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
