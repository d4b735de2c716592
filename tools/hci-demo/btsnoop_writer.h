// Writes a btsnoop capture of H4 packets (format version 1, datalink 1002),
// the format btmon and Wireshark read.
#ifndef BTSNOOP_WRITER_H
#define BTSNOOP_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class Direction { HostToController, ControllerToHost };

class BtsnoopWriter {
  public:
    BtsnoopWriter() = default;
    ~BtsnoopWriter();
    BtsnoopWriter(const BtsnoopWriter&) = delete;
    BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

    // Creates the file and writes its header; false if it cannot.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }

    // One record: the whole frame, indicator included. The time is
    // microseconds since the Unix epoch; it is kept from going backwards so
    // that readers see records in time order. False once a write failed.
    bool Write(Direction direction, const uint8_t* frame, std::size_t size,
               int64_t unixMicroseconds);

    // Flushes and closes; false if anything written was lost.
    bool Close();

    uint64_t Records() const { return records_; }

  private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int64_t lastTimestamp_ = 0;
    uint64_t records_ = 0;
};

#endif  // BTSNOOP_WRITER_H
