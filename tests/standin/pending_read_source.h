// A handle opened for overlapped I/O whose reads pend until bytes are
// delivered: the stand-in's simulated card on POSIX, the client end of a
// named pipe on Windows. The tests built on it run against both, so that
// the stand-in's rules are checked against the real kernel32.
#ifndef PCMCIA_TESTS_STANDIN_PENDING_READ_SOURCE_H
#define PCMCIA_TESTS_STANDIN_PENDING_READ_SOURCE_H

#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "win32_standin.h"
#endif

class PendingReadSource {
  public:
    PendingReadSource();
    ~PendingReadSource();
    PendingReadSource(const PendingReadSource&) = delete;
    PendingReadSource& operator=(const PendingReadSource&) = delete;

    // INVALID_HANDLE_VALUE when the source could not be set up.
    HANDLE File() const { return file_; }
    // Completes the pending read (or the next one) with the bytes.
    bool Deliver(const std::vector<std::uint8_t>& bytes);

  private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
#ifdef _WIN32
    HANDLE server_ = INVALID_HANDLE_VALUE;  // the pipe's serving end
#else
    std::uint32_t card_ = 0;  // the simulated card
#endif
};

#endif  // PCMCIA_TESTS_STANDIN_PENDING_READ_SOURCE_H
