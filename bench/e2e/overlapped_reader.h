// The Reader of baseline_loops.h on a card's device handle, reading as the
// transport does: an overlapped ReadFile that completes at once when bytes
// are waiting, and otherwise a wait for it, bounded by a deadline (then the
// read is cancelled and collected). Win32 on Windows, the stand-in's Win32
// on POSIX, so the baselines pay what the platform charges the transport.
#ifndef PCMCIA_BENCH_E2E_OVERLAPPED_READER_H
#define PCMCIA_BENCH_E2E_OVERLAPPED_READER_H

#include <cstddef>
#include <cstdint>

#include "pcmcia_transport.h"

class OverlappedReader {
  public:
    // event: a manual-reset event the reader may use for its reads.
    OverlappedReader(HANDLE device, HANDLE event, double deadlineSeconds)
        : device_(device), event_(event), deadline_(deadlineSeconds) {}
    long ReadSome(uint8_t* into, std::size_t room);

  private:
    HANDLE device_;
    HANDLE event_;
    double deadline_;
};

#endif  // PCMCIA_BENCH_E2E_OVERLAPPED_READER_H
