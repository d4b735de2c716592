#include "capture_log.h"

#include <atomic>
#include <cstring>
#include <new>

#include "btsnoop_records.h"
#include "capture_file.h"
#include "h4_kinds.h"
#include "note_text.h"
#include "platform.h"
#include "privacy_cut.h"
#include "shared_heap.h"

namespace {

// The largest record: a sent frame of 65535 bytes less its indicator.
constexpr std::size_t LARGEST_RECORD = btsnoop::RECORD_HEADER_SIZE + 65534;
constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
// From here on the writer is woken at once.
constexpr std::size_t HIGH_WATER = BUFFER_SIZE / 2;
static_assert(LARGEST_RECORD + btsnoop::FILE_HEADER_SIZE <= BUFFER_SIZE,
              "every record fits an empty buffer whole");
constexpr std::size_t MAX_PATH_LENGTH = 1024;
constexpr unsigned WRITER_POLL_MS = 10;

// What the writer has been told since its last swap.
enum class Wake : uint8_t {
    None,
    FirstRecord,  // a record waits: write within the period
    Urgent,       // half full, or a record was dropped: write now
};

}  // namespace

struct CaptureLog {
    // Held for appends, and by the writer only to swap the buffers.
    CaptureLock lock;
    uint8_t* active;
    uint8_t* spare;
    std::size_t used;   // bytes in active
    uint64_t lastTime;  // records never go back in time
    uint32_t dropped;   // records dropped since the last swap
    uint64_t droppedBytes;
    Wake wake;
    bool stopped;             // the file failed or never opened: nothing more is kept
    bool fileHeaderBuffered;  // the next batch begins with the file header
    bool closing;             // StopCaptureLog has begun: the writer writes the rest and ends

    HANDLE wakeWriter;  // auto-reset
    HANDLE writerDone;  // manual reset, set by the writer as it finishes
    HMODULE module;     // the writer thread's reference to this library
    // The port's side and the writer's: the last to let go frees the log.
    std::atomic<int> holders;
    char path[MAX_PATH_LENGTH];
    uint8_t buffers[2][BUFFER_SIZE];
};

namespace {

// Logs whose writer has not finished: one at a time, so that two never
// write one file.
std::atomic<int> liveWriters{0};

void CloseIfOpen(HANDLE object) {
    if (object != nullptr) {
        CloseHandle(object);
    }
}

void LetGo(CaptureLog* log) {
    if (log->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        CloseIfOpen(log->wakeWriter);
        CloseIfOpen(log->writerDone);
        log->~CaptureLog();
        SharedHeapRelease(log);
    }
}

// Lock held. Room for size more bytes in the active buffer; a record that
// does not fit is counted as dropped.
bool MakeRoom(CaptureLog& log, std::size_t size) {
    if (log.used + size <= BUFFER_SIZE) {
        return true;
    }
    ++log.dropped;
    log.droppedBytes += size;
    return false;
}

// Lock held. The record whose data is already in place becomes part of the
// buffer: length bytes of a packet of original bytes.
void Commit(CaptureLog& log, uint8_t* record, std::size_t length, uint16_t opcode, uint64_t time,
            std::size_t original) {
    uint64_t when = time != 0 ? time : CaptureClockMicroseconds();
    when = when < log.lastTime ? log.lastTime : when;
    log.lastTime = when;
    btsnoop::PutRecordHeader(record, static_cast<uint32_t>(original), static_cast<uint32_t>(length),
                             opcode, when);
    log.used += btsnoop::RECORD_HEADER_SIZE + length;
}

// Lock held. Whether this append must wake the writer, and what it now knows.
bool NeedsWake(CaptureLog& log, bool dropped) {
    const Wake now = dropped || log.used >= HIGH_WATER ? Wake::Urgent : Wake::FirstRecord;
    if (now <= log.wake) {
        return false;
    }
    log.wake = now;
    return true;
}

void Leave(CaptureLog& log, bool wake) {
    log.lock.Leave();
    if (wake) {
        SetEvent(log.wakeWriter);
    }
}

// A note written by the writer itself, straight to the file.
bool WriteNote(CaptureFile* file, const NoteText& note, uint64_t time, uint32_t* error) {
    uint8_t record[btsnoop::RECORD_HEADER_SIZE + NoteText::CAPACITY];
    btsnoop::PutRecordHeader(record, static_cast<uint32_t>(note.Size()), btsnoop::SYSTEM_NOTE,
                             time);
    std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, note.Text(), note.Size());
    return WriteCaptureFile(file, record, btsnoop::RECORD_HEADER_SIZE + note.Size(), error);
}

// What one swap handed the writer.
struct Batch {
    const uint8_t* bytes;
    std::size_t count;
    uint32_t dropped;
    uint64_t droppedBytes;
    uint64_t time;  // the last record's: the drop note goes between it and the next
    bool last;      // the log is closing: nothing comes after this batch
    bool startsFile;
};

Batch Swap(CaptureLog& log) {
    log.lock.Enter();
    Batch batch{log.active,   log.used,    log.dropped,           log.droppedBytes,
                log.lastTime, log.closing, log.fileHeaderBuffered};
    log.fileHeaderBuffered = false;
    log.active = log.spare;
    log.spare = const_cast<uint8_t*>(batch.bytes);
    log.used = 0;
    log.dropped = 0;
    log.droppedBytes = 0;
    log.wake = Wake::None;
    log.lock.Leave();
    return batch;
}

// The length of the whole records at the start of batch that fit in
// written bytes.
std::size_t WholeRecords(const Batch& batch, uint64_t written) {
    std::size_t whole = batch.startsFile ? btsnoop::FILE_HEADER_SIZE : 0;
    if (written < whole) {
        return 0;
    }
    while (whole + btsnoop::RECORD_HEADER_SIZE <= batch.count) {
        const std::size_t next =
            whole + btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(batch.bytes + whole);
        if (next > written) {
            break;
        }
        whole = next;
    }
    return whole;
}

// After a failed write: the file cut back to its last whole record, and a
// note saying why the capture stops, if one still fits.
void EndWithStopNote(CaptureFile* file, const Batch& batch, uint64_t batchStart, uint32_t error) {
    const uint64_t whole = batchStart + WholeRecords(batch, CaptureFileSize(file) - batchStart);
    if (!CutCaptureFile(file, whole)) {
        return;
    }
    NoteText note;
    note.Add("capture stopped: writing the file failed (error ").Add(error).Add(")");
    uint32_t ignored = 0;
    if (!WriteNote(file, note, batch.time, &ignored)) {
        CutCaptureFile(file, whole);
    }
}

// Writes one batch; false once the file has failed.
bool WriteBatch(CaptureFile* file, const Batch& batch) {
    const uint64_t batchStart = CaptureFileSize(file);
    uint32_t error = 0;
    if (batch.count > 0 && !WriteCaptureFile(file, batch.bytes, batch.count, &error)) {
        EndWithStopNote(file, batch, batchStart, error);
        return false;
    }
    if (batch.dropped > 0) {
        NoteText note;
        note.Add("capture dropped ")
            .Add(batch.dropped)
            .Add(batch.dropped == 1 ? " record" : " records");
        note.Add(" (").Add(static_cast<uint32_t>(batch.droppedBytes)).Add(" bytes)");
        note.Add(": its file could not keep up");
        const uint64_t noteStart = CaptureFileSize(file);
        if (!WriteNote(file, note, batch.time, &error)) {
            CutCaptureFile(file, noteStart);
            EndWithStopNote(file, Batch{}, CaptureFileSize(file), error);
            return false;
        }
    }
    return true;
}

void WriteUntilClosed(CaptureLog& log) {
    PrepareCaptureWriterThread();
    CaptureFile* file = OpenCaptureFile(log.path);
    bool failed = file == nullptr;
    for (;;) {
        log.lock.Enter();
        if (failed) {
            log.stopped = true;
        }
        const bool closing = log.closing;
        const bool waiting = log.used > 0;
        const bool urgent = log.wake == Wake::Urgent;
        log.lock.Leave();
        if (!closing) {
            if (failed || !waiting) {
                WaitForSingleObject(log.wakeWriter, INFINITE);
                continue;
            }
            if (!urgent) {
                // Ends early when the buffer fills or the log closes.
                WaitForSingleObject(log.wakeWriter, WRITE_PERIOD_MS);
            }
        }
        const Batch batch = Swap(log);
        if (!failed && !WriteBatch(file, batch)) {
            failed = true;
        }
        if (batch.last) {
            break;
        }
    }
    if (file != nullptr) {
        CloseCaptureFile(file);
    }
}

DWORD WINAPI WriterThread(LPVOID parameter) {
    CaptureLog* log = static_cast<CaptureLog*>(parameter);
    const HMODULE module = log->module;
    WriteUntilClosed(*log);
    SetEvent(log->writerDone);
    LetGo(log);
    liveWriters.fetch_sub(1);
    // The host may unload the library once the port has let go: drop the
    // reference and end the thread in one call that never returns here.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

bool MakeEvents(CaptureLog& log) {
    log.wakeWriter = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    log.writerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return log.wakeWriter != nullptr && log.writerDone != nullptr;
}

// The previous log's writer may still be finishing (it was stuck when its
// port closed): waits for it a bounded time, on the new log's own event,
// which nobody sets yet.
bool BecomeTheOnlyWriter(CaptureLog& log) {
    for (unsigned waited = 0;; waited += WRITER_POLL_MS) {
        int none = 0;
        if (liveWriters.compare_exchange_strong(none, 1)) {
            return true;
        }
        if (waited >= STOP_WAIT_MS) {
            return false;
        }
        WaitForSingleObject(log.wakeWriter, WRITER_POLL_MS);
    }
}

bool StartWriterThread(CaptureLog& log) {
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&WriterThread), &log.module)) {
        return false;
    }
    const HANDLE thread = CreateThread(nullptr, 0, WriterThread, &log, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(log.module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace

CaptureLog* StartCaptureLog(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= MAX_PATH_LENGTH) {
        return nullptr;
    }
    void* block = SharedHeapAllocate(sizeof(CaptureLog));
    if (block == nullptr) {
        return nullptr;
    }
    auto* log = new (block) CaptureLog{};
    log->holders.store(1);
    if (!MakeEvents(*log) || !BecomeTheOnlyWriter(*log)) {
        LetGo(log);
        return nullptr;
    }
    std::memcpy(log->path, path, length + 1);
    log->active = log->buffers[0];
    log->spare = log->buffers[1];
    btsnoop::PutFileHeader(log->active);
    log->used = btsnoop::FILE_HEADER_SIZE;
    log->fileHeaderBuffered = true;
    log->holders.store(2);
    if (!StartWriterThread(*log)) {
        log->holders.store(1);
        LetGo(log);
        liveWriters.store(0);
        return nullptr;
    }
    return log;
}

void StopCaptureLog(CaptureLog* log) {
    log->lock.Enter();
    log->closing = true;
    log->lock.Leave();
    SetEvent(log->wakeWriter);
    // A writer stuck on its destination is left to finish alone.
    WaitForSingleObject(log->writerDone, STOP_WAIT_MS);
    LetGo(log);
}

void LogRecord(CaptureLog& log, uint16_t opcode, const void* data, std::size_t length,
               uint64_t time, std::size_t original) {
    log.lock.Enter();
    if (log.stopped || log.closing) {
        log.lock.Leave();
        return;
    }
    const bool fits = MakeRoom(log, btsnoop::RECORD_HEADER_SIZE + length);
    if (fits) {
        uint8_t* record = log.active + log.used;
        if (length > 0) {
            std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, data, length);
        }
        Commit(log, record, length, opcode, time, original > length ? original : length);
    }
    Leave(log, NeedsWake(log, !fits));
}

HostFrame LogHostFrame(CaptureLog& log, const uint8_t* frame, std::size_t length,
                       bool headersOnly) {
    if (length == 0) {
        return HostFrame::NoFrame;
    }
    log.lock.Enter();
    if (log.stopped || log.closing) {
        log.lock.Leave();
        return HostFrame::Kept;
    }
    // The whole frame lands one byte before the record's data, its
    // indicator in the last byte of the header, which the header then
    // overwrites.
    const std::size_t dataLength = length - 1;
    if (!MakeRoom(log, btsnoop::RECORD_HEADER_SIZE + dataLength)) {
        Leave(log, NeedsWake(log, true));
        return HostFrame::Kept;
    }
    uint8_t* record = log.active + log.used;
    if (!CopyHostBytes(record + btsnoop::RECORD_HEADER_SIZE - 1, frame, length)) {
        log.lock.Leave();
        return HostFrame::Unreadable;
    }
    const H4PacketKind* kind = FindH4PacketKind(record[btsnoop::RECORD_HEADER_SIZE - 1]);
    if (kind == nullptr) {
        log.lock.Leave();
        return HostFrame::NoFrame;
    }
    const std::size_t kept =
        headersOnly ? PrivateRecordLength(kind->indicator, static_cast<uint32_t>(dataLength))
                    : dataLength;
    if (headersOnly) {
        MaskSecrets(kind->indicator, record + btsnoop::RECORD_HEADER_SIZE,
                    static_cast<uint32_t>(kept));
    }
    Commit(log, record, kept, kind->MonitorOpcode(false), 0, dataLength);
    Leave(log, NeedsWake(log, false));
    return HostFrame::Kept;
}
