// A capture destination that the test reads itself, as slowly as it likes:
// a FIFO on POSIX, a named pipe on Windows. Made before the port opens;
// until reading starts, nobody reads (on POSIX nobody has it open for
// reading either: a FIFO without a reader).
#ifndef PCMCIA_TESTS_SLOW_DESTINATION_H
#define PCMCIA_TESTS_SLOW_DESTINATION_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SlowDestination {
  public:
    explicit SlowDestination(const std::string& name);
    ~SlowDestination();
    SlowDestination(const SlowDestination&) = delete;
    SlowDestination& operator=(const SlowDestination&) = delete;

    // False when it could not be made (the test then fails).
    bool Made() const { return made_; }
    // What the capture switch names.
    const std::string& Path() const { return path_; }

    // From now on a thread of the destination's own takes bytesPerSecond
    // (0: as fast as they come). Call once, before the port opens.
    void StartReading(std::size_t bytesPerSecond);
    // Reads as fast as the bytes come from now on.
    void Hurry() { rate_.store(0); }
    // Reads bytes and then stops reading and closes its end: the writer
    // finds the reader gone.
    void VanishAfter(std::size_t bytes) { vanishAfter_.store(bytes); }
    std::size_t BytesRead() const { return read_.load(); }
    // True once the writer has closed its end (or the reader vanished);
    // false after the limit.
    bool WaitForEnd(std::chrono::milliseconds limit);
    std::vector<uint8_t> Bytes();

  private:
    void ReadLoop();

    std::string path_;
    bool made_ = false;
    std::atomic<std::size_t> rate_{0};
    std::atomic<std::size_t> read_{0};
    std::atomic<std::size_t> vanishAfter_{SIZE_MAX};
    std::atomic<bool> ended_{false};
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::thread reader_;
    intptr_t end_ = -1;  // the reading end: a descriptor, or a HANDLE on Windows
};

#endif  // PCMCIA_TESTS_SLOW_DESTINATION_H
