// The capture's mechanics: records copied into memory by whoever makes
// them, and a writer thread that alone touches the file. What a record
// says is decided by capture.cpp; nothing here knows the port.
//
// The receive thread's records go into a ring only it appends to, with no
// lock, no atomic exchange and no system call per record: a record is in
// once the ring's tail passes it, and the writer alone takes from it. Every
// other record (the host's frames, notes, the opening and closing ones) is
// appended to one of two buffers under a lock, with the ring's tail at that
// moment; the writer swaps the two and writes the full one out without the
// lock, each of its records after the ring's records up to that position
// and before the rest. So a packet precedes the host's answer to it, and a
// sent frame every packet read after it. No record is written earlier than
// the one before it.
//
// The writer writes when the first record after a write has waited
// WRITE_PERIOD_MS, or sooner once the ring or the buffer is half full. The
// receive thread wakes it only then; an idle writer looks at the ring once
// a period, and writes what it finds.
//
// A record that does not fit the room left is dropped, never waited for;
// the drops are counted and a note saying how many goes where they would
// have been, before the next record that fits. Room is kept for a
// session's closing records, so the file always ends with them. Every
// record fits an empty buffer, so none is ever cut.
//
// A write that fails (disk full, reader gone, file-size limit) stops the
// capture for good: the writer tries a last note saying why, and records
// are no longer copied. Stopping waits at most STOP_WAIT_MS for the writer;
// one still stuck in a write then finishes on its own and frees the log.
#ifndef PCMCIA_CAPTURE_LOG_H
#define PCMCIA_CAPTURE_LOG_H

#include <cstddef>
#include <cstdint>

struct CaptureLog;

constexpr unsigned WRITE_PERIOD_MS = 100;
constexpr unsigned STOP_WAIT_MS = 500;

// A log writing to path. Null when it cannot start: no memory, events or
// thread, or the previous log's writer is still stuck after STOP_WAIT_MS.
// The file itself is opened by the writer when it first has records to
// write: the first log of a process moves a file it finds there aside to
// path.1 and starts a new one, later logs append their session to it. A
// file another process writes is left alone: this process writes
// path.<process id> instead. A path that cannot be opened stops the log.
// The file moves aside to path.1 whenever it would grow past the limit
// setting, between two records, and a new one takes the newest.
CaptureLog* StartCaptureLog(const char* path);
// Everything appended reaches the file (unless the destination is stuck or
// failed), the file is closed and the log freed. Appending is over. With
// discard (the port did not open) nothing is written unless the writer has
// already begun.
void StopCaptureLog(CaptureLog* log, bool discard = false);
// What is appended from now on closes the session (one thread appends it,
// after every other has stopped): it may use the room kept for it.
void EndCaptureSession(CaptureLog& log);

// One record; time 0 stands for now. Either way a record is never earlier
// than the one before it. original, when longer than length, is the length
// of the packet the record keeps only the first length bytes of.
void LogRecord(CaptureLog& log, uint16_t opcode, const void* data, std::size_t length,
               uint64_t time = 0, std::size_t original = 0);

// The same for the receive thread's records, into its ring: only that
// thread calls this while the port is open (and the thread that closes the
// port, once it has ended).
void LogReceived(CaptureLog& log, uint16_t opcode, const void* data, std::size_t length,
                 uint64_t time, std::size_t original = 0);

enum class HostFrame {
    Kept,        // recorded (or dropped for want of room, which the log counts)
    NoFrame,     // empty, or its first byte begins no frame: nothing recorded
    Unreadable,  // some byte cannot be read: nothing recorded
};
// A frame the host is sending, indicator first, copied from the host's
// memory without ever faulting on it. headersOnly: the privacy mode's cut
// (privacy_cut.h).
HostFrame LogHostFrame(CaptureLog& log, const uint8_t* frame, std::size_t length, bool headersOnly);

#endif  // PCMCIA_CAPTURE_LOG_H
