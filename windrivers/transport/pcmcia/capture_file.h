// What the capture needs of the system: the switch, the file, the clock and
// a lock. On Windows these are KERNEL32 calls only; the POSIX build, which
// exists for tests, uses the C library.
#ifndef PCMCIA_CAPTURE_FILE_H
#define PCMCIA_CAPTURE_FILE_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

// The environment variable that turns the capture on.
constexpr char CAPTURE_VARIABLE[] = "PCMCIA_TRANSPORT_CAPTURE";

// The file the variable names, copied into path; false when the variable
// is unset, empty or longer than size allows.
bool CapturePathFromEnvironment(char* path, std::size_t size);

// Creates or truncates the file for writing; null when it cannot.
struct CaptureFile;
CaptureFile* CreateCaptureFile(const char* path);
// Writes every byte or returns false; error is the system's reason then.
bool WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, std::size_t count, uint32_t* error);
void CloseCaptureFile(CaptureFile* file);

// Microseconds since 1970-01-01, from the wall clock.
uint64_t CaptureClockMicroseconds();

// Held only for copies into the capture's buffer.
class CaptureLock {
  public:
    CaptureLock() noexcept;
    ~CaptureLock() noexcept;
    CaptureLock(const CaptureLock&) = delete;
    CaptureLock& operator=(const CaptureLock&) = delete;
    void Enter() noexcept;
    void Leave() noexcept;

  private:
#if defined(_WIN32)
    CRITICAL_SECTION section_;
#else
    std::mutex mutex_;
#endif
};

#endif  // PCMCIA_CAPTURE_FILE_H
