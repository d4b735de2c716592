// The baseline loops' turns, run on the transport's own receive thread:
// the rig posts a loop, then sends the doorbell event (host_handlers.h) on
// the port's card, and the handler that takes it runs the loop before it
// returns, reading the baselines' own channel. So every loop runs on the
// one thread, and while a baseline runs no read is pending on the port.
// Both matter here: the stand-in wakes every waiting thread at each
// completion, and under Wine each pipe read is a round trip to wineserver
// that costs 15 to 85 us depending on whether the reading thread shares a
// processor with it, so loops on two threads would each pay their own.
#ifndef PCMCIA_BENCH_E2E_BASELINE_TURNS_H
#define PCMCIA_BENCH_E2E_BASELINE_TURNS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "baseline_loops.h"
#include "loop_figures.h"
#include "pcmcia_transport.h"

class BaselineTurns {
  public:
    BaselineTurns() = default;
    ~BaselineTurns();
    BaselineTurns(const BaselineTurns&) = delete;
    BaselineTurns& operator=(const BaselineTurns&) = delete;

    // device: the baselines' channel, opened for overlapped reads, kept open
    // while this lives. Becomes the doorbell action: one at a time.
    bool Start(HANDLE device, std::string* why);

    // The loop (not Loop::Transport) the next doorbell runs, on the stream,
    // reading until deadlineSeconds at most; the stream must outlive the run.
    void Post(Loop loop, const std::vector<uint8_t>& stream, double deadlineSeconds);
    // True once the doorbell has been taken and the loop is about to issue
    // its first read; false after the limit.
    bool WaitStarted(std::chrono::milliseconds limit);
    // ok false also when the run has not ended within limit.
    LoopRun WaitDone(std::chrono::milliseconds limit);

  private:
    struct Command {
        Loop loop = Loop::BareReads;
        const std::vector<uint8_t>* stream = nullptr;
        double deadlineSeconds = 0;
    };

    static void OnDoorbell();
    void RunPosted();
    LoopRun RunLoop(const Command& command);

    HANDLE device_ = nullptr;
    HANDLE readDone_ = nullptr;  // manual-reset, for the overlapped reads
    std::vector<uint8_t> buffer_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool posted_ = false;
    bool started_ = false;
    bool done_ = false;
    Command command_;
    LoopRun result_;
};

#endif  // PCMCIA_BENCH_E2E_BASELINE_TURNS_H
