#include "capture_log.h"

#include <algorithm>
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
static_assert(LARGEST_RECORD <= BUFFER_SIZE, "every record fits an empty buffer whole");
constexpr std::size_t MAX_PATH_LENGTH = CAPTURE_PATH_SIZE;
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
    bool stopped;    // the file failed or never opened: nothing more is kept
    bool closing;    // StopCaptureLog has begun: the writer writes the rest and ends
    bool discarded;  // the port did not open: nothing at all is written
    uint64_t limit;  // the size a file may reach before it moves aside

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

// What one swap handed the writer.
struct Batch {
    const uint8_t* bytes;
    std::size_t count;
    uint32_t dropped;
    uint64_t droppedBytes;
    uint64_t time;  // the last record's: the drop note goes between it and the next
    bool last;      // the log is closing: nothing comes after this batch
};

Batch Swap(CaptureLog& log) {
    log.lock.Enter();
    Batch batch{log.active, log.used, log.dropped, log.droppedBytes, log.lastTime, log.closing};
    log.active = log.spare;
    log.spare = const_cast<uint8_t*>(batch.bytes);
    log.used = 0;
    log.dropped = 0;
    log.droppedBytes = 0;
    log.wake = Wake::None;
    log.lock.Leave();
    return batch;
}

// The file this process writes, kept from one log to the next (one writer
// at a time touches it): later sessions append to it, and it is the
// process's own file (with the process id) once another process held the
// one the switch names.
struct ProcessFile {
    char switchPath[CAPTURE_PATH_SIZE];  // as the switch named it
    char path[CAPTURE_PATH_SIZE];        // the file written
    bool started;                        // this process has written it
};
ProcessFile processFile;

bool SamePath(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') {
            return true;
        }
    }
    return false;
}

// One line of the library's own, for the debugger's output.
void SayOnce(const char* what, const char* path, const char* after, uint32_t error) {
    NoteText line;
    line.Add("pcmcia_transport: ").Add(what).Add(path).Add(after);
    if (error != 0) {
        line.Add(" (error ").Add(error).Add(")");
    }
    CaptureDebugLine(line.Add("\n").Text());
}

// The length of the whole records from offset on in batch that fit in
// room bytes.
std::size_t WholeRecords(const Batch& batch, std::size_t offset, uint64_t room) {
    std::size_t whole = 0;
    while (offset + whole + btsnoop::RECORD_HEADER_SIZE <= batch.count) {
        const uint8_t* header = batch.bytes + offset + whole;
        const std::size_t next =
            whole + btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(header);
        if (next > room) {
            break;
        }
        whole = next;
    }
    return whole;
}

// The writer's side: the file and whether it still takes records.
struct Writer {
    CaptureLog& log;
    CaptureFile file{};
    bool open = false;
    bool failed = false;
    uint64_t limit;

    Writer(CaptureLog& forLog, uint64_t sizeLimit) : log(forLog), limit(sizeLimit) {}

    bool Write(const void* bytes, std::size_t count, uint32_t* error) {
        return WriteCaptureFile(&file, static_cast<const uint8_t*>(bytes), count, error);
    }

    bool WriteNote(const NoteText& note, uint64_t time, uint32_t* error) {
        uint8_t record[btsnoop::RECORD_HEADER_SIZE + NoteText::CAPACITY];
        btsnoop::PutRecordHeader(record, static_cast<uint32_t>(note.Size()), btsnoop::SYSTEM_NOTE,
                                 time);
        std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, note.Text(), note.Size());
        return Write(record, btsnoop::RECORD_HEADER_SIZE + note.Size(), error);
    }

    // A new file starts with the format's header.
    bool StartFileIfEmpty(uint32_t* error) {
        if (file.size != 0) {
            return true;
        }
        uint8_t header[btsnoop::FILE_HEADER_SIZE];
        btsnoop::PutFileHeader(header);
        return Write(header, sizeof header, error);
    }

    // The process's file, or its own one when another process holds that.
    bool Open() {
        if (!SamePath(processFile.switchPath, log.path)) {
            std::memcpy(processFile.switchPath, log.path, sizeof log.path);
            std::memcpy(processFile.path, log.path, sizeof log.path);
            processFile.started = false;
        }
        uint32_t error = 0;
        CaptureOpen opened = OpenCaptureFile(&file, processFile.path, !processFile.started, &error);
        if (opened == CaptureOpen::InUse && SamePath(processFile.path, log.path)) {
            NoteText pid;
            pid.Add(".").Add(CaptureProcessId());
            if (CapturePathWith(processFile.path, sizeof processFile.path, log.path, pid.Text())) {
                SayOnce("capture file in use by another process: ", log.path,
                        ", this one writes it with its process id", 0);
                processFile.started = false;
                opened = OpenCaptureFile(&file, processFile.path, true, &error);
            }
        }
        if (opened != CaptureOpen::Opened) {
            SayOnce("no capture: cannot write ", processFile.path, "", error);
            return false;
        }
        processFile.started = true;
        open = true;
        if (!StartFileIfEmpty(&error)) {
            Stop(file.size, 0, error);
            return false;
        }
        return true;
    }

    // A write failed: the file is cut back to its last whole record (whole
    // is where that ends) and ends with a note saying why, where one fits.
    void Stop(uint64_t whole, uint64_t time, uint32_t error) {
        failed = true;
        SayOnce("capture stopped: writing ", processFile.path, " failed", error);
        if (!CutCaptureFile(&file, whole) && file.regular) {
            return;
        }
        NoteText note;
        note.Add("capture stopped: writing the file failed (error ").Add(error).Add(")");
        uint32_t ignored = 0;
        if (!WriteNote(note, time, &ignored)) {
            CutCaptureFile(&file, whole);
        }
    }

    // The file reached its bound: it moves aside, and the session goes on
    // in a new one.
    bool Rotate(uint64_t time, uint32_t* error) {
        if (!MoveCaptureFileAside(&file, processFile.path, error) || !StartFileIfEmpty(error)) {
            return false;
        }
        uint8_t index[btsnoop::RECORD_HEADER_SIZE + btsnoop::NEW_INDEX_SIZE];
        btsnoop::PutRecordHeader(index, btsnoop::NEW_INDEX_SIZE, btsnoop::NEW_INDEX, time);
        btsnoop::PutNewIndex(index + btsnoop::RECORD_HEADER_SIZE, "pcmcia");
        NoteText note;
        note.Add("capture continued: the file reached its bound of ")
            .Add(static_cast<uint32_t>(limit))
            .Add(" bytes; what came before is in the file of the same name with .1 added");
        return Write(index, sizeof index, error) && WriteNote(note, time, error);
    }

    // One batch, in whole records, rotating at the bound; false once the
    // file has failed.
    bool WriteBatch(const Batch& batch) {
        std::size_t offset = 0;
        uint32_t error = 0;
        while (offset < batch.count) {
            const uint64_t room = limit > file.size ? limit - file.size : 0;
            std::size_t take =
                file.regular ? WholeRecords(batch, offset, room) : batch.count - offset;
            if (take == 0) {
                if (file.size > btsnoop::FILE_HEADER_SIZE) {
                    if (!Rotate(batch.time, &error)) {
                        Stop(file.size, batch.time, error);
                        return false;
                    }
                    continue;
                }
                // A record larger than the bound goes whole into a file of its own.
                take = WholeRecords(batch, offset, UINT64_MAX);
                take = take == 0 ? batch.count - offset : std::min(take, RecordAt(batch, offset));
            }
            const uint64_t start = file.size;
            if (!Write(batch.bytes + offset, take, &error)) {
                const uint64_t written = file.size - start;
                Stop(start + WholeRecords(batch, offset, written), batch.time, error);
                return false;
            }
            offset += take;
        }
        if (batch.dropped > 0) {
            NoteText note;
            note.Add("capture dropped ")
                .Add(batch.dropped)
                .Add(batch.dropped == 1 ? " record" : " records");
            note.Add(" (").Add(static_cast<uint32_t>(batch.droppedBytes)).Add(" bytes)");
            note.Add(": its file could not keep up");
            const uint64_t start = file.size;
            if (!WriteNote(note, batch.time, &error)) {
                Stop(start, batch.time, error);
                return false;
            }
        }
        return true;
    }

    static std::size_t RecordAt(const Batch& batch, std::size_t offset) {
        return btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(batch.bytes + offset);
    }
};

// The period from now, ended early only when the buffer fills or the log
// closes. The event may still be set from the record that woke this thread
// (or one that came before it waited): a wake-up alone does not end it.
void WaitOutThePeriod(CaptureLog& log) {
    const uint64_t start = CaptureClockMicroseconds();
    for (int wakeUps = 0; wakeUps < 3; ++wakeUps) {
        const uint64_t now = CaptureClockMicroseconds();
        const uint64_t waited = now > start ? (now - start) / 1000 : 0;
        if (waited >= WRITE_PERIOD_MS) {
            return;
        }
        WaitForSingleObject(log.wakeWriter, static_cast<DWORD>(WRITE_PERIOD_MS - waited));
        log.lock.Enter();
        const bool cut = log.closing || log.wake == Wake::Urgent;
        log.lock.Leave();
        if (cut) {
            return;
        }
    }
}

void WriteUntilClosed(CaptureLog& log) {
    PrepareCaptureWriterThread();
    Writer writer(log, log.limit);
    bool periodOver = false;
    for (;;) {
        log.lock.Enter();
        if (writer.failed) {
            log.stopped = true;
        }
        const bool closing = log.closing;
        const bool discarded = log.discarded;
        const bool waiting = log.used > 0;
        const bool urgent = log.wake == Wake::Urgent;
        log.lock.Leave();
        if (discarded && !writer.open) {
            // The port never opened: no file is touched.
            return;
        }
        if (!closing && !periodOver) {
            if (writer.failed || !waiting) {
                WaitForSingleObject(log.wakeWriter, INFINITE);
                continue;
            }
            if (!urgent) {
                WaitOutThePeriod(log);
                periodOver = true;
                continue;
            }
        }
        periodOver = false;
        // Opened once there is something to write: a port whose open fails
        // at once leaves every file as it was.
        if (!writer.open && !writer.failed && !writer.Open()) {
            writer.failed = true;
        }
        const Batch batch = Swap(log);
        if (!writer.failed && !writer.WriteBatch(batch)) {
            writer.failed = true;
        }
        if (batch.last) {
            break;
        }
    }
    if (writer.open) {
        CloseCaptureFile(&writer.file);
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
        SayOnce("no capture: the path is too long: ", path, "", 0);
        return nullptr;
    }
    void* block = SharedHeapAllocate(sizeof(CaptureLog));
    if (block == nullptr) {
        SayOnce("no capture to ", path, ": no memory for it", 0);
        return nullptr;
    }
    auto* log = new (block) CaptureLog{};
    log->holders.store(1);
    if (!MakeEvents(*log) || !BecomeTheOnlyWriter(*log)) {
        SayOnce("no capture to ", path, ": the last capture is still being written", 0);
        LetGo(log);
        return nullptr;
    }
    std::memcpy(log->path, path, length + 1);
    log->active = log->buffers[0];
    log->spare = log->buffers[1];
    log->limit = CaptureLimitFromEnvironment();
    log->holders.store(2);
    if (!StartWriterThread(*log)) {
        SayOnce("no capture to ", path, ": its writer thread did not start", 0);
        log->holders.store(1);
        LetGo(log);
        liveWriters.store(0);
        return nullptr;
    }
    return log;
}

void StopCaptureLog(CaptureLog* log, bool discard) {
    log->lock.Enter();
    log->closing = true;
    log->discarded = discard;
    log->lock.Leave();
    SetEvent(log->wakeWriter);
    // A writer stuck on its destination is left to finish alone. One that
    // finished lets go right after it says so: this thread then frees the
    // log, so that nothing of it outlives the close.
    if (WaitForSingleObject(log->writerDone, STOP_WAIT_MS) == WAIT_OBJECT_0) {
        while (log->holders.load(std::memory_order_acquire) != 1) {
            CaptureYield();
        }
    }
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
