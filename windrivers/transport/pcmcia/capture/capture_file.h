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

// Creates or truncates the file for writing; null when it cannot. Never
// waits for a reader: a FIFO or pipe nobody reads fails at once. Called on
// the writer thread only, so a path that hangs (a dead share) holds no one
// else up.
struct CaptureFile;
CaptureFile* OpenCaptureFile(const char* path);
// Writes every byte or returns false; error is the system's reason then.
bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error);
// Bytes written so far, whole or not.
uint64_t CaptureFileSize(const CaptureFile* file);
// Cuts the file back to size bytes, where the next write goes; false where
// that cannot be done (a pipe).
bool CutCaptureFile(CaptureFile* file, uint64_t size);
void CloseCaptureFile(CaptureFile* file);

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
