// The controller's side: one thread for the whole benchmark that writes a
// stream when asked. It pauses before the first byte, so that whichever
// loop reads is already waiting, as a transport waits for a burst, and
// stamps the time right before that byte: every figure runs from there.
#ifndef PCMCIA_BENCH_E2E_STREAM_FEEDER_H
#define PCMCIA_BENCH_E2E_STREAM_FEEDER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class StreamFeeder {
  public:
    // Writes the whole stream, blocking within a limit of its own; false if
    // it failed or the limit passed.
    using Write = std::function<bool()>;

    struct Fed {
        bool ok = false;
        double firstByteSeconds = 0;
    };

    StreamFeeder();
    ~StreamFeeder();
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;

    // One write at a time: post, then wait for it.
    void Post(Write write);
    // ok false also when the write has not ended within limit.
    Fed WaitFed(std::chrono::milliseconds limit);

  private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    Write posted_;
    bool done_ = false;
    bool stopping_ = false;
    Fed fed_;
    std::thread thread_;
};

#endif  // PCMCIA_BENCH_E2E_STREAM_FEEDER_H
