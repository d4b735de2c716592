// What the capture needs of the system besides threads and events: the
// switch, the file, the clock, a yield and a copy that survives a bad host
// pointer. On Windows these are KERNEL32 calls only; the POSIX build, which
// exists for tests, uses the C library.
#ifndef PCMCIA_CAPTURE_FILE_H
#define PCMCIA_CAPTURE_FILE_H

#include <cstddef>
#include <cstdint>

#include <atomic>

// The environment variable that turns the capture on.
constexpr char CAPTURE_VARIABLE[] = "PCMCIA_TRANSPORT_CAPTURE";

// The file the variable names, copied into path; false when the variable
// is unset, empty or longer than size allows.
bool CapturePathFromEnvironment(char* path, std::size_t size);

// The setting beside the switch: the size a capture file may reach before
// it moves aside to NAME.1 and a new one starts, in bytes (a number, with K
// or M for KiB or MiB). DEFAULT_CAPTURE_LIMIT when unset or unreadable;
// never less than MIN_CAPTURE_LIMIT.
constexpr char CAPTURE_LIMIT_VARIABLE[] = "PCMCIA_TRANSPORT_CAPTURE_LIMIT";
constexpr uint64_t DEFAULT_CAPTURE_LIMIT = uint64_t{32} * 1024 * 1024;
constexpr uint64_t MIN_CAPTURE_LIMIT = uint64_t{16} * 1024;
uint64_t CaptureLimitFromEnvironment();

// The file the writer writes. Its handle is a descriptor on POSIX and a
// HANDLE on Windows; no heap is used for it.
struct CaptureFile {
    intptr_t handle;
    uint64_t size;  // bytes in the file, whole or not
    bool regular;   // a file on a disk, which can be cut, moved aside and bounded
};

enum class CaptureOpen {
    Opened,
    InUse,   // another process writes this file
    Failed,  // error says why
};
// Opens path for writing at its end. Never waits for a reader: a FIFO or
// pipe nobody reads fails at once. With fresh (the process's first session
// on path), a regular file that holds something is moved aside to path.1
// first, replacing what was there, and a new one started. Called on the
// writer thread only, so a path that hangs (a dead share) holds no one
// else up.
CaptureOpen OpenCaptureFile(CaptureFile* file, const char* path, bool fresh, uint32_t* error);
// Writes every byte or returns false; error is the system's reason then.
bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error);
// Cuts a regular file back to size bytes, where the next write goes.
bool CutCaptureFile(CaptureFile* file, uint64_t size);
// Moves the open file aside to path.1 (replacing one there) and starts an
// empty one at path in its place; false, with the file as it was, when it
// cannot.
bool MoveCaptureFileAside(CaptureFile* file, const char* path, uint32_t* error);
void CloseCaptureFile(CaptureFile* file);

// Room for a capture path with its terminating zero.
constexpr std::size_t CAPTURE_PATH_SIZE = 1024;
// path with suffix appended, into out; false when it does not fit.
bool CapturePathWith(char* out, std::size_t size, const char* path, const char* suffix);
// The limit setting's text (null when unset) as a limit (capture_settings.cpp).
uint64_t ParseCaptureLimit(const char* text);
uint32_t CaptureProcessId();
// One line where a developer looks for a library's words: the debugger's
// output on Windows (OutputDebugStringA).
void CaptureDebugLine(const char* line);

// The writer thread, first thing: a write that hits a file-size limit or a
// reader that went away fails with an error instead of raising a signal
// that would end the host's process. Changes nothing for other threads.
void PrepareCaptureWriterThread();

// Copies count bytes of the host's memory without faulting; false when any
// of them cannot be read, and then to holds nothing to use.
bool CopyHostBytes(uint8_t* to, const uint8_t* from, std::size_t count);

// Microseconds since 1970-01-01, from the wall clock.
uint64_t CaptureClockMicroseconds();

// Gives the processor to another thread that is ready to run.
void CaptureYield();

// Held for a copy into memory at most: a spin on one word, which costs the
// receive thread one atomic exchange per record where a mutex costs two.
class CaptureLock {
  public:
    void Enter() noexcept {
        for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins > SPINS_BEFORE_YIELD) {
                    CaptureYield();
                }
            }
        }
    }
    void Leave() noexcept { held_.store(false, std::memory_order_release); }

  private:
    static constexpr unsigned SPINS_BEFORE_YIELD = 100;
    std::atomic<bool> held_{false};
};

#endif  // PCMCIA_CAPTURE_FILE_H
