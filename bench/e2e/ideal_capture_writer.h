// The least a capture of a stream can cost: every packet copied once into
// memory as a 24-byte record header (as the file has it: big-endian, with
// its kind, and one clock reading per read's worth of bytes) and its bytes,
// and the memory written to a file in 256 KiB blocks, on one thread, with
// nothing else to do.
#ifndef PCMCIA_BENCH_E2E_IDEAL_CAPTURE_WRITER_H
#define PCMCIA_BENCH_E2E_IDEAL_CAPTURE_WRITER_H

#include <cstddef>
#include <string>
#include <vector>

#include "h4_streams.h"

class IdealCaptureWriter {
  public:
    // Writes to path, created here and removed by the destructor.
    explicit IdealCaptureWriter(const std::string& path);
    ~IdealCaptureWriter();
    IdealCaptureWriter(const IdealCaptureWriter&) = delete;
    IdealCaptureWriter& operator=(const IdealCaptureWriter&) = delete;

    bool Ready() const { return fd_ >= 0; }
    // Seconds to capture the whole stream into an emptied file; negative if
    // a write failed.
    double Run(const BenchStream& stream);

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<unsigned char> block_;
};

#endif  // PCMCIA_BENCH_E2E_IDEAL_CAPTURE_WRITER_H
