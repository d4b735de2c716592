#include "capture.h"

#include <atomic>
#include <cstring>
#include <new>

#include "btsnoop_records.h"
#include "capture_file.h"
#include "note_text.h"
#include "rcv_tap.h"
#include "shared_heap.h"
#include "transport_state.h"

namespace {

constexpr std::size_t CAPTURE_BUFFER_SIZE = std::size_t{64} * 1024;
// Skipped and rejected bytes shown in a note.
constexpr std::size_t NOTE_BYTES = 8;
constexpr std::size_t MAX_PATH_LENGTH = 1024;

struct Capture {
    CaptureFile* file;
    // Held for copies into active and for swapping the two buffers.
    CaptureLock bufferLock;
    // Held while a buffer is written out, so that writes keep their order.
    CaptureLock writeLock;
    uint8_t* active;
    uint8_t* spare;
    std::size_t used;   // bytes in active
    uint64_t lastTime;  // records never go back in time
    bool stopped;       // under bufferLock: the file failed, nothing more is kept
    // The receive thread's alone: the run of identical read failures, and
    // the time of the last read, which its packets and notes carry (the
    // clock is read once per read, not per packet).
    DWORD failingError;
    uint32_t failures;
    uint64_t readTime;
    uint8_t buffers[2][CAPTURE_BUFFER_SIZE];
};

// Set by CaptureStart before the receive thread starts and cleared by
// CaptureStop after it has ended; host threads read it in SendDataToInt.
std::atomic<Capture*> activeCapture{nullptr};

const char* PacketKindName(uint8_t indicator) {
    switch (indicator) {
        case 0x01:
            return "command";
        case 0x02:
            return "ACL";
        case 0x03:
            return "SCO";
        case 0x04:
            return "event";
        case 0x05:
            return "ISO";
        default:
            return "unknown";
    }
}

// Writes the buffered records out. A file that fails stops the capture; a
// note saying so is tried straight after what failed.
void Flush(Capture& capture);

// One record, copied into the buffer under its lock. time 0 stands for now;
// either way the record is never earlier than the one before it.
void Append(Capture& capture, uint16_t opcode, const uint8_t* data, std::size_t length,
            uint64_t time = 0) {
    const std::size_t size = btsnoop::RECORD_HEADER_SIZE + length;
    for (;;) {
        capture.bufferLock.Enter();
        if (capture.stopped) {
            capture.bufferLock.Leave();
            return;
        }
        if (capture.used + size <= CAPTURE_BUFFER_SIZE) {
            uint64_t when = time != 0 ? time : CaptureClockMicroseconds();
            when = when < capture.lastTime ? capture.lastTime : when;
            capture.lastTime = when;
            uint8_t* record = capture.active + capture.used;
            btsnoop::PutRecordHeader(record, static_cast<uint32_t>(length), opcode, when);
            if (length > 0) {
                std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, data, length);
            }
            capture.used += size;
            capture.bufferLock.Leave();
            return;
        }
        capture.bufferLock.Leave();
        Flush(capture);
    }
}

void Note(Capture& capture, const NoteText& note) {
    // With its terminating zero, as readers of system notes expect.
    Append(capture, btsnoop::SYSTEM_NOTE, reinterpret_cast<const uint8_t*>(note.Text()),
           note.Size());
}

// A note of the receive thread's, in the time of its read.
void ReadNote(Capture& capture, const NoteText& note) {
    Append(capture, btsnoop::SYSTEM_NOTE, reinterpret_cast<const uint8_t*>(note.Text()),
           note.Size(), capture.readTime);
}

void Flush(Capture& capture) {
    capture.writeLock.Enter();
    capture.bufferLock.Enter();
    uint8_t* full = capture.active;
    const std::size_t count = capture.used;
    capture.active = capture.spare;
    capture.spare = full;
    capture.used = 0;
    const bool stopped = capture.stopped;
    capture.bufferLock.Leave();

    uint32_t error = 0;
    if (!stopped && count > 0 && !WriteCaptureFile(capture.file, full, count, &error)) {
        capture.bufferLock.Enter();
        capture.stopped = true;
        capture.bufferLock.Leave();
        NoteText note;
        note.Add("capture stopped: writing the file failed (error ").Add(error).Add(")");
        uint8_t record[btsnoop::RECORD_HEADER_SIZE + NoteText::CAPACITY];
        btsnoop::PutRecordHeader(record, static_cast<uint32_t>(note.Size()), btsnoop::SYSTEM_NOTE,
                                 CaptureClockMicroseconds());
        std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, note.Text(), note.Size());
        uint32_t ignored = 0;
        WriteCaptureFile(capture.file, record, btsnoop::RECORD_HEADER_SIZE + note.Size(), &ignored);
    }
    capture.writeLock.Leave();
}

void EndFailureRun(Capture& capture) {
    if (capture.failures > 1) {
        NoteText note;
        note.Add("read failed ").Add(capture.failures).Add(" times in a row with error ");
        ReadNote(capture, note.Add(static_cast<uint32_t>(capture.failingError)));
    }
    capture.failures = 0;
    capture.failingError = 0;
}

// The reassembler's tap: runs on the receive thread.
void TapDelivered(const uint8_t* packet, int32_t length) {
    Capture* capture = activeCapture.load(std::memory_order_relaxed);
    uint16_t opcode = 0;
    // In the buffer before the host has it: a frame the host sends in reply
    // comes after it in the capture.
    if (btsnoop::FrameOpcode(packet[0], true, &opcode)) {
        Append(*capture, opcode, packet + 1, static_cast<std::size_t>(length - 1),
               capture->readTime);
    }
}

void TapDropped(const uint8_t* packet, int32_t length, RcvDrop why) {
    NoteText note;
    note.Add("dropped a received ").Add(PacketKindName(packet[0])).Add(" packet of ");
    note.AddSigned(length).Add(" bytes: ");
    note.Add(why == RcvDrop::NoHandler ? "a handler is not registered"
                                       : "no memory for its record");
    ReadNote(*activeCapture.load(std::memory_order_relaxed), note);
}

void TapSkipped(const uint8_t* bytes, int32_t count) {
    NoteText note;
    note.Add("skipped ").AddSigned(count).Add(count == 1 ? " byte" : " bytes");
    note.Add(" that begin no packet: ");
    note.AddHex(bytes, static_cast<std::size_t>(count), NOTE_BYTES);
    ReadNote(*activeCapture.load(std::memory_order_relaxed), note);
}

void TapRejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
    NoteText note;
    note.Add("skipped the indicator of an overlong ").Add(PacketKindName(header[0]));
    note.Add(" header: it announces a ").AddSigned(bodyLength).Add("-byte body, at most ");
    note.AddSigned(RCV_BUFFER_SIZE / 2).Add(" fit: ");
    note.AddHex(header, static_cast<std::size_t>(headerLength), NOTE_BYTES);
    ReadNote(*activeCapture.load(std::memory_order_relaxed), note);
}

constexpr RcvTap CAPTURE_TAP = {TapDelivered, TapDropped, TapSkipped, TapRejected};

}  // namespace

void CaptureStart(const char* devicePath) {
    char path[MAX_PATH_LENGTH];
    if (activeCapture.load() != nullptr || !CapturePathFromEnvironment(path, sizeof path)) {
        return;
    }
    void* block = SharedHeapAllocate(sizeof(Capture));
    if (block == nullptr) {
        return;
    }
    CaptureFile* file = CreateCaptureFile(path);
    if (file == nullptr) {
        SharedHeapRelease(block);
        return;
    }
    auto* capture = new (block) Capture{};
    capture->file = file;
    capture->active = capture->buffers[0];
    capture->spare = capture->buffers[1];

    btsnoop::PutFileHeader(capture->active);
    capture->used = btsnoop::FILE_HEADER_SIZE;
    uint8_t newIndex[btsnoop::NEW_INDEX_SIZE];
    btsnoop::PutNewIndex(newIndex, "pcmcia");
    Append(*capture, btsnoop::NEW_INDEX, newIndex, sizeof newIndex);
    NoteText note;
    Note(*capture, note.Add("port opened: ").Add(devicePath));

    activeCapture.store(capture);
    transportState.rcvTap = &CAPTURE_TAP;
}

void CaptureStop() {
    Capture* capture = activeCapture.load();
    if (capture == nullptr) {
        return;
    }
    transportState.rcvTap = nullptr;
    EndFailureRun(*capture);
    Note(*capture, NoteText().Add("port closed"));
    Flush(*capture);
    activeCapture.store(nullptr);
    CloseCaptureFile(capture->file);
    capture->~Capture();
    SharedHeapRelease(capture);
}

void CaptureSent(const uint8_t* frame, uint16_t length, uint32_t taken, DWORD error) {
    Capture* capture = activeCapture.load(std::memory_order_relaxed);
    if (capture == nullptr) {
        return;
    }
    uint16_t opcode = 0;
    if (length > 0 && btsnoop::FrameOpcode(frame[0], false, &opcode)) {
        Append(*capture, opcode, frame + 1, length - 1u);
    } else {
        NoteText note;
        Note(*capture, note.Add("sent ").Add(length).Add(" bytes that begin no frame"));
    }
    if (taken < length) {
        NoteText note;
        if (error != ERROR_SUCCESS) {
            note.Add("write of ").Add(length).Add(" bytes failed with error ");
            note.Add(static_cast<uint32_t>(error));
        } else {
            note.Add("short write: the driver took ").Add(taken).Add(" of ").Add(length);
            note.Add(" bytes");
        }
        Note(*capture, note);
    }
}

void CaptureReadEnded(bool failed, DWORD error) {
    Capture* capture = activeCapture.load(std::memory_order_relaxed);
    if (capture == nullptr) {
        return;
    }
    capture->readTime = CaptureClockMicroseconds();
    if (!failed) {
        if (capture->failures > 0) {
            EndFailureRun(*capture);
        }
        return;
    }
    if (capture->failures > 0 && capture->failingError == error) {
        ++capture->failures;
        return;
    }
    EndFailureRun(*capture);
    NoteText note;
    note.Add("read failed with error ").Add(static_cast<uint32_t>(error)).Add("; retrying");
    ReadNote(*capture, note);
    capture->failingError = error;
    capture->failures = 1;
}

void CaptureFlush() {
    Capture* capture = activeCapture.load(std::memory_order_relaxed);
    if (capture != nullptr) {
        Flush(*capture);
    }
}
