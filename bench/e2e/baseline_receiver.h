// The baseline loops' own receive thread, kept for the whole benchmark as
// the transport keeps its one. Between runs it waits on a platform event,
// as the transport's receive thread waits in its read, so that whichever
// loop runs, one idle receive thread of the other kind sits in a platform
// wait beside it (the stand-in wakes every waiter at each completion). It
// owns the baseline counters of the handlers: only it hands them packets.
#ifndef PCMCIA_BENCH_E2E_BASELINE_RECEIVER_H
#define PCMCIA_BENCH_E2E_BASELINE_RECEIVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baseline_loops.h"
#include "loop_figures.h"
#include "pcmcia_transport.h"

class BaselineReceiver {
  public:
    BaselineReceiver() = default;
    ~BaselineReceiver();
    BaselineReceiver(const BaselineReceiver&) = delete;
    BaselineReceiver& operator=(const BaselineReceiver&) = delete;

    // device: opened for overlapped reads, kept open while this runs.
    bool Start(HANDLE device, std::string* why);

    // Runs one baseline loop (not Loop::Transport) on the stream, reading
    // until deadlineSeconds at most; the stream must outlive the run.
    void Begin(Loop loop, const std::vector<uint8_t>& stream, double deadlineSeconds);
    // ok false also when the run has not ended within limit.
    LoopRun WaitDone(std::chrono::milliseconds limit);

  private:
    struct Command {
        Loop loop = Loop::BareReads;
        const std::vector<uint8_t>* stream = nullptr;
        double deadlineSeconds = 0;
    };

    void Run();
    LoopRun RunLoop(const Command& command);

    HANDLE device_ = nullptr;
    HANDLE commandPosted_ = nullptr;  // auto-reset
    HANDLE readDone_ = nullptr;       // manual-reset, for the overlapped reads
    std::vector<uint8_t> buffer_;
    std::thread thread_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool posted_ = false;
    Command command_;
    bool done_ = false;
    LoopRun result_;
};

#endif  // PCMCIA_BENCH_E2E_BASELINE_RECEIVER_H
