#include "capture_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "btsnoop_records.h"
#include "capture_file.h"
#include "few_bytes_copy.h"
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
// The longest note record, and the room only a session's closing records
// may use: the note for what was dropped before them, the totals, "port
// closed" and the index's end always fit.
constexpr std::size_t NOTE_RECORD = btsnoop::RECORD_HEADER_SIZE + NoteText::CAPACITY;
constexpr std::size_t CLOSING_ROOM = 3 * NOTE_RECORD + btsnoop::RECORD_HEADER_SIZE;
static_assert(LARGEST_RECORD + CLOSING_ROOM <= BUFFER_SIZE,
              "every record fits an empty buffer whole");
constexpr std::size_t MAX_PATH_LENGTH = CAPTURE_PATH_SIZE;
constexpr unsigned WRITER_POLL_MS = 10;

// The receive thread's ring: positions are byte counts since the log began,
// wrapping at 2^32, which the ring's size divides. Large enough that a
// burst of a few thousand packets is taken in without waking the writer in
// its midst.
constexpr uint32_t RING_SIZE = uint32_t{1024} * 1024;
static_assert((RING_SIZE & (RING_SIZE - 1)) == 0, "positions wrap where the ring does");
// From here on the receive side wakes the writer.
constexpr uint32_t RING_HIGH_WATER = RING_SIZE / 2;
// Room only the receive side's last drop note may use, at the session's end:
// the note, after the end of the ring left unused when it does not fit there.
constexpr uint32_t RING_CLOSING_ROOM = 2 * NOTE_RECORD;
// The largest record the receive side takes: any packet (the reassembler
// hands over far shorter ones), or a note.
constexpr std::size_t LARGEST_RECEIVED_RECORD = btsnoop::RECORD_HEADER_SIZE + 65535;
static_assert(2 * LARGEST_RECEIVED_RECORD + RING_CLOSING_ROOM <= RING_SIZE,
              "a drop note and any received record fit an empty ring whole");
// The included length of a header that sends the reader back to the ring's
// start: the record after it did not fit before the end. Less room than a
// header at the end means the same.
constexpr uint32_t RING_WRAP = 0xFFFFFFFFu;
// Where a sender's record keeps the ring's position it was made at, until
// the writer puts it in order: the header's drop count, which is 0 in the
// file.
constexpr std::size_t POSITION_AT = 12;
// The writer's own buffer, where the two sides' records are put in order:
// written out whenever full.
constexpr std::size_t OUT_SIZE = std::size_t{128} * 1024;
static_assert(LARGEST_RECORD <= OUT_SIZE && LARGEST_RECEIVED_RECORD <= OUT_SIZE,
              "every record fits the writer's buffer");
// Apart by more than a cache line: words one thread writes often and another
// only reads stay out of each other's way.
constexpr std::size_t CACHE_LINE = 64;

// What the writer has been told since its last swap.
enum class Wake : uint8_t {
    None,
    FirstRecord,  // a record waits: write within the period
    Urgent,       // half full, or a record was dropped: write now
};

}  // namespace

// The receive thread's records, copied with no lock or atomic exchange: it
// alone appends, the writer alone takes. A record is in when tail passes
// it, which happens before the packet goes to the host.
struct ReceiveRing {
    std::atomic<uint32_t> tail;  // written by the appender
    uint8_t apart1[CACHE_LINE];
    // Written by the writer.
    std::atomic<uint32_t> head;  // what it has taken
    // Half full, or a record was dropped: the writer was woken, and clears
    // this as it takes the records.
    std::atomic<bool> urgent;
    // The file failed or never opened: nothing more is kept, by either
    // side. Set under the log's lock.
    std::atomic<bool> stopped;
    uint8_t apart2[CACHE_LINE];
    // The appender's own: the receive thread, then the thread that closes
    // the port once it has ended.
    uint32_t appended;  // tail as it wrote it
    uint32_t headSeen;  // head as it last read it
    uint32_t dropped;
    uint64_t droppedBytes;
    bool ending;
    uint8_t bytes[RING_SIZE];
};

struct CaptureLog {
    // Held for the senders' appends, and by the writer only to swap their
    // buffers.
    CaptureLock lock;
    uint8_t* active;
    uint8_t* spare;
    std::size_t used;   // bytes in active
    uint64_t lastTime;  // the last record's, which a drop note takes
    uint32_t dropped;   // records dropped since the last drop note
    uint64_t droppedBytes;
    bool ending;  // the session's closing records are being appended
    Wake wake;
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
    ReceiveRing ring;
    uint8_t out[OUT_SIZE];  // the writer's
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

// The header of a record whose data is in place: length bytes of a packet
// of original bytes, at time (0 for now). The time it says.
uint64_t PutHeader(uint8_t* record, std::size_t length, uint16_t opcode, uint64_t time,
                   std::size_t original) {
    const uint64_t when = time != 0 ? time : CaptureClockMicroseconds();
    btsnoop::PutRecordHeader(record, static_cast<uint32_t>(original), static_cast<uint32_t>(length),
                             opcode, when);
    return when;
}

// Lock held. The sender's record whose data is already in place becomes
// part of the buffer, with the ring's position now: it goes after every
// received record already in the ring (the host may be answering one) and
// before every later one (its write may cause them).
void Commit(CaptureLog& log, uint8_t* record, std::size_t length, uint16_t opcode, uint64_t time,
            std::size_t original) {
    log.lastTime = PutHeader(record, length, opcode, time, original);
    const uint32_t position = log.ring.tail.load(std::memory_order_acquire);
    std::memcpy(record + POSITION_AT, &position, sizeof position);
    log.used += btsnoop::RECORD_HEADER_SIZE + length;
}

NoteText DropNote(uint32_t dropped, uint64_t droppedBytes) {
    NoteText note;
    note.Add("capture dropped ").Add(dropped).Add(dropped == 1 ? " record" : " records");
    note.Add(" (").Add(static_cast<uint32_t>(droppedBytes)).Add(" bytes)");
    return note.Add(": its file could not keep up");
}

// Lock held. Room for size more bytes in the active buffer, after the note
// for the records dropped since the last one, which goes where they would
// have been. A record that does not fit is counted as dropped; the room
// kept for the closing records is theirs alone.
bool MakeRoom(CaptureLog& log, std::size_t size) {
    const std::size_t room = log.ending ? BUFFER_SIZE : BUFFER_SIZE - CLOSING_ROOM;
    if (log.dropped == 0) {
        if (log.used + size <= room) {
            return true;
        }
    } else {
        const NoteText note = DropNote(log.dropped, log.droppedBytes);
        if (log.used + btsnoop::RECORD_HEADER_SIZE + note.Size() + size <= room) {
            uint8_t* record = log.active + log.used;
            std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, note.Text(), note.Size());
            Commit(log, record, note.Size(), btsnoop::SYSTEM_NOTE, log.lastTime, note.Size());
            log.dropped = 0;
            log.droppedBytes = 0;
            return true;
        }
    }
    ++log.dropped;
    log.droppedBytes += size;
    return false;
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

// Where a record of size bytes starts in the ring filled up to at: there,
// or at the ring's start when it does not fit before the end.
uint32_t RingStart(uint32_t at, std::size_t size) {
    const uint32_t left = RING_SIZE - at % RING_SIZE;
    return size <= left ? at : at + left;
}

// The end of the ring from at on is left unused: the record after it starts
// at the ring's start.
void MarkWrap(ReceiveRing& ring, uint32_t at, uint32_t start) {
    if (start != at && start - at >= btsnoop::RECORD_HEADER_SIZE) {
        btsnoop::PutBe32(ring.bytes + at % RING_SIZE + 4, RING_WRAP);
    }
}

// The receive side's. Whether size bytes from start on fit the ring's room
// (the closing drop note's room is that note's alone); counted as dropped
// when they do not.
bool RingFits(ReceiveRing& ring, uint32_t start, std::size_t size) {
    ring.headSeen = ring.head.load(std::memory_order_acquire);
    const uint32_t room = ring.ending ? RING_SIZE : RING_SIZE - RING_CLOSING_ROOM;
    if (size <= LARGEST_RECEIVED_RECORD &&
        start + static_cast<uint32_t>(size) - ring.headSeen <= room) {
        return true;
    }
    if (size > 0) {
        ++ring.dropped;
        ring.droppedBytes += size;
    }
    return false;
}

// The receive side's: room for size more bytes in the ring, where they end
// in *end, or null when they do not fit. Nothing was dropped since the last
// drop note.
uint8_t* RingRoom(ReceiveRing& ring, uint32_t at, std::size_t size, uint32_t* end) {
    const uint32_t start = RingStart(at, size);
    if (!RingFits(ring, start, size)) {
        return nullptr;
    }
    MarkWrap(ring, at, start);
    *end = start + static_cast<uint32_t>(size);
    return ring.bytes + start % RING_SIZE;
}

// The same after drops: the note for them goes first, where they would have
// been, and only together with the room asked for (none: just the note).
uint8_t* RingRoomAfterDrops(ReceiveRing& ring, std::size_t size, uint64_t time, uint32_t* end) {
    const uint32_t tail = ring.appended;
    // Tried with the longest note, so that while the ring stays full a
    // record costs no note text; the note itself then fits too.
    const uint32_t longest = RingStart(tail, NOTE_RECORD) + static_cast<uint32_t>(NOTE_RECORD);
    if (!RingFits(ring, RingStart(longest, size), size)) {
        return nullptr;
    }
    const NoteText note = DropNote(ring.dropped, ring.droppedBytes);
    const std::size_t noteSize = btsnoop::RECORD_HEADER_SIZE + note.Size();
    const uint32_t noteAt = RingStart(tail, noteSize);
    const uint32_t at = noteAt + static_cast<uint32_t>(noteSize);
    MarkWrap(ring, tail, noteAt);
    uint8_t* record = ring.bytes + noteAt % RING_SIZE;
    std::memcpy(record + btsnoop::RECORD_HEADER_SIZE, note.Text(), note.Size());
    PutHeader(record, note.Size(), btsnoop::SYSTEM_NOTE, time, note.Size());
    ring.dropped = 0;
    ring.droppedBytes = 0;
    return RingRoom(ring, at, size, end);
}

uint8_t* ReceivedRoom(CaptureLog& log, std::size_t size, uint64_t time, uint32_t* end) {
    ReceiveRing& ring = log.ring;
    if (ring.dropped > 0) {
        return RingRoomAfterDrops(ring, size, time, end);
    }
    return RingRoom(ring, ring.appended, size, end);
}

// The receive side's, when the ring looks half full or a record was
// dropped: wakes the writer at once, once until it has taken them. A
// system call only then; the writer finds the first records by itself.
void WakeForReceived(CaptureLog& log, bool dropped) {
    ReceiveRing& ring = log.ring;
    if (ring.urgent.load(std::memory_order_relaxed)) {
        return;
    }
    if (!dropped) {
        ring.headSeen = ring.head.load(std::memory_order_acquire);
        if (ring.appended - ring.headSeen < RING_HIGH_WATER) {
            return;
        }
    }
    ring.urgent.store(true, std::memory_order_relaxed);
    SetEvent(log.wakeWriter);
}

// The receive side's: the records up to end are in.
void Publish(ReceiveRing& ring, uint32_t end) {
    ring.appended = end;
    ring.tail.store(end, std::memory_order_release);
}

// What one swap handed the writer: the senders' records and how far the
// ring was filled then.
struct Swapped {
    const uint8_t* bytes;
    std::size_t count;
    uint32_t ringEnd;
    bool last;  // the log is closing: nothing comes after these
};

Swapped Swap(CaptureLog& log) {
    log.lock.Enter();
    log.ring.urgent.store(false, std::memory_order_relaxed);
    // Read under the lock: a sender's record made after the swap has a
    // position no earlier than this, so none of the ring's records this
    // batch takes can be caused by a frame the next one holds.
    Swapped swapped{log.active, log.used, log.ring.tail.load(std::memory_order_acquire),
                    log.closing};
    log.active = log.spare;
    log.spare = const_cast<uint8_t*>(swapped.bytes);
    log.used = 0;
    log.wake = Wake::None;
    log.lock.Leave();
    return swapped;
}

// Bytes the ring holds that the writer has not taken.
bool RingWaiting(const CaptureLog& log, uint32_t taken) {
    return log.ring.tail.load(std::memory_order_seq_cst) != taken;
}

// What the writer hands the file at once.
struct Batch {
    const uint8_t* bytes;
    std::size_t count;
    uint64_t time;  // the last record's
};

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
        return true;
    }

    static std::size_t RecordAt(const Batch& batch, std::size_t offset) {
        return btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(batch.bytes + offset);
    }
};

// The period from now, ended early only when the memory fills or the log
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
        const bool cut = log.closing || log.wake == Wake::Urgent ||
                         log.ring.urgent.load(std::memory_order_relaxed);
        log.lock.Leave();
        if (cut) {
            return;
        }
    }
}

// Puts one swap's records in order into the writer's buffer and writes it
// out whenever it is full: the ring's records up to each sender's record's
// position, that record, and the ring's records up to where it was filled
// at the swap. No record goes back in time.
struct Merge {
    CaptureLog& log;
    Writer& writer;
    uint32_t& taken;  // the ring's records before this are the writer's
    uint64_t lastTime;
    std::size_t used = 0;

    void Emit(const uint8_t* record, std::size_t size) {
        if (used + size > OUT_SIZE) {
            Flush();
        }
        uint8_t* out = log.out + used;
        std::memcpy(out, record, size);
        btsnoop::PutBe32(out + POSITION_AT, 0);
        const uint64_t time = btsnoop::RecordUnixMicroseconds(out);
        if (time < lastTime) {
            btsnoop::PutRecordUnixMicroseconds(out, lastTime);
        } else {
            lastTime = time;
        }
        used += size;
    }

    // The ring's records from taken up to position end.
    void TakeReceived(uint32_t end) {
        const uint8_t* ring = log.ring.bytes;
        while (static_cast<int32_t>(end - taken) > 0) {
            const uint32_t at = taken % RING_SIZE;
            const uint32_t left = RING_SIZE - at;
            if (left < btsnoop::RECORD_HEADER_SIZE ||
                btsnoop::IncludedLength(ring + at) == RING_WRAP) {
                taken += left;
                continue;
            }
            const std::size_t size =
                btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(ring + at);
            Emit(ring + at, size);
            taken += static_cast<uint32_t>(size);
        }
    }

    void Flush() {
        // Copied out: the ring's room is the receive side's again.
        log.ring.head.store(taken, std::memory_order_release);
        if (used > 0 && !writer.failed && !writer.WriteBatch(Batch{log.out, used, lastTime})) {
            writer.failed = true;
        }
        used = 0;
    }

    void All(const Swapped& swapped) {
        for (std::size_t at = 0; at < swapped.count;) {
            const uint8_t* record = swapped.bytes + at;
            uint32_t position = 0;
            std::memcpy(&position, record + POSITION_AT, sizeof position);
            TakeReceived(position);
            const std::size_t size = btsnoop::RECORD_HEADER_SIZE + btsnoop::IncludedLength(record);
            Emit(record, size);
            at += size;
        }
        TakeReceived(swapped.ringEnd);
        Flush();
    }
};

void WriteUntilClosed(CaptureLog& log) {
    PrepareCaptureWriterThread();
    Writer writer(log, log.limit);
    bool periodOver = false;
    uint32_t taken = 0;
    uint64_t lastTime = 0;
    for (;;) {
        log.lock.Enter();
        if (writer.failed) {
            log.ring.stopped.store(true, std::memory_order_relaxed);
        }
        const bool closing = log.closing;
        const bool discarded = log.discarded;
        const bool waiting = log.used > 0 || RingWaiting(log, taken);
        const bool urgent =
            log.wake == Wake::Urgent || log.ring.urgent.load(std::memory_order_relaxed);
        log.lock.Leave();
        if (discarded && !writer.open) {
            // The port never opened: no file is touched.
            return;
        }
        if (!closing && !periodOver) {
            if (writer.failed) {
                // Nothing is kept any more: only the close matters.
                WaitForSingleObject(log.wakeWriter, INFINITE);
                continue;
            }
            if (!waiting) {
                // The receive side does not wake this thread for its first
                // record: a look each period finds it, and writes it then.
                periodOver = WaitForSingleObject(log.wakeWriter, WRITE_PERIOD_MS) == WAIT_TIMEOUT &&
                             RingWaiting(log, taken);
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
        const Swapped swapped = Swap(log);
        Merge merge{log, writer, taken, lastTime};
        merge.All(swapped);
        lastTime = merge.lastTime;
        if (swapped.last) {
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

void EndCaptureSession(CaptureLog& log) {
    log.lock.Enter();
    log.ending = true;
    log.lock.Leave();
    // The receive side has ended: what it dropped last is said now, in the
    // room kept for that.
    log.ring.ending = true;
    if (log.ring.dropped > 0) {
        uint32_t end = 0;
        if (ReceivedRoom(log, 0, 0, &end) != nullptr) {
            Publish(log.ring, end);
        }
    }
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
    if (log.ring.stopped.load(std::memory_order_relaxed) || log.closing) {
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

namespace {

// A received record that takes more than the common path: drops to note,
// the ring's end, or a writer to wake. Out of line, so that the common path
// stays short.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void LogReceivedSlowly(CaptureLog& log, uint16_t opcode, const void* data, std::size_t length,
                       uint64_t time, std::size_t original) {
    ReceiveRing& ring = log.ring;
    uint32_t end = 0;
    uint8_t* record = ReceivedRoom(log, btsnoop::RECORD_HEADER_SIZE + length, time, &end);
    if (record == nullptr) {
        WakeForReceived(log, true);
        return;
    }
    CopyFewBytes(record + btsnoop::RECORD_HEADER_SIZE, static_cast<const uint8_t*>(data), length);
    PutHeader(record, length, opcode, time, original > length ? original : length);
    Publish(ring, end);
    if (end - ring.headSeen >= RING_HIGH_WATER) {
        WakeForReceived(log, false);
    }
}

}  // namespace

void LogReceived(CaptureLog& log, uint16_t opcode, const void* data, std::size_t length,
                 uint64_t time, std::size_t original) {
    ReceiveRing& ring = log.ring;
    if (ring.stopped.load(std::memory_order_relaxed)) {
        return;
    }
    const std::size_t size = btsnoop::RECORD_HEADER_SIZE + length;
    const uint32_t at = ring.appended;
    const uint32_t end = at + static_cast<uint32_t>(size);
    // Most records: nothing was dropped, and the record fits before the
    // ring's end and in the room the writer had left at the last look,
    // short of the mark where the writer is woken.
    if (ring.dropped != 0 || size > RING_SIZE - at % RING_SIZE ||
        end - ring.headSeen >= RING_HIGH_WATER || time == 0) {
        LogReceivedSlowly(log, opcode, data, length, time, original);
        return;
    }
    uint8_t* record = ring.bytes + at % RING_SIZE;
    CopyFewBytes(record + btsnoop::RECORD_HEADER_SIZE, static_cast<const uint8_t*>(data), length);
    btsnoop::PutRecordHeader(record, static_cast<uint32_t>(original > length ? original : length),
                             static_cast<uint32_t>(length), opcode, time);
    // In before the packet goes to the host.
    Publish(ring, end);
}

HostFrame LogHostFrame(CaptureLog& log, const uint8_t* frame, std::size_t length,
                       bool headersOnly) {
    if (length == 0) {
        return HostFrame::NoFrame;
    }
    log.lock.Enter();
    if (log.ring.stopped.load(std::memory_order_relaxed) || log.closing) {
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
