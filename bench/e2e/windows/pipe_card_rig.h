// The shipped DLL end to end under Wine: a card registered with SetupAPI
// whose path leads to a named pipe that this process serves as the card's
// driver. pcmcia_transport.dll, loaded as a host loads it, keeps its port
// open on one instance of the pipe for the whole benchmark; the baseline
// loops open the same card path, which connects them to a second instance
// of the same pipe, and read it, on the port's receive thread
// (baseline_turns.h), with the same overlapped ReadFile calls. (They cannot
// read the port's instance: the port stays open, and its next read would
// take their bytes.) One feeder thread writes the controller's side of
// either instance.
#ifndef PCMCIA_BENCH_E2E_WINDOWS_PIPE_CARD_RIG_H
#define PCMCIA_BENCH_E2E_WINDOWS_PIPE_CARD_RIG_H

#include <windows.h>

#include <memory>
#include <string>

#include "baseline_turns.h"
#include "h4_streams.h"
#include "loop_figures.h"
#include "registry_lock.h"
#include "stream_feeder.h"
#include "transport_binding.h"

class PipeCardRig {
  public:
    PipeCardRig() = default;
    ~PipeCardRig();
    PipeCardRig(const PipeCardRig&) = delete;
    PipeCardRig& operator=(const PipeCardRig&) = delete;

    // Registers the card, serves its pipe, loads the DLL, registers the
    // handlers, opens and configures the port, and connects the baselines'
    // instance. False, with why set, on failure.
    bool SetUp(std::string* why);

    // One run of the loop on the stream. After a failed run the rig refuses
    // every later one.
    LoopResult Run(Loop loop, const BenchStream& stream);

  private:
    struct PipeEnd {
        HANDLE pipe = INVALID_HANDLE_VALUE;  // the server's end of one instance
        HANDLE written = nullptr;            // manual-reset, for its overlapped writes
    };

    bool ListenOn(PipeEnd* end, bool firstInstance, OVERLAPPED* connect, std::string* why);
    bool AwaitConnected(PipeEnd* end, OVERLAPPED* connect, std::string* why);
    LoopResult Failed(std::string why);

    CardRegistryLock registryLock_;
    std::string pipeName_;
    bool cardRegistered_ = false;
    HANDLE link_ = nullptr;
    PipeEnd portEnd_;
    PipeEnd baselineEnd_;
    TransportEntryPoints api_{};
    bool portOpen_ = false;
    HANDLE baselineDevice_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<StreamFeeder> feeder_;
    std::unique_ptr<BaselineTurns> baselines_;
    bool broken_ = false;
};

#endif  // PCMCIA_BENCH_E2E_WINDOWS_PIPE_CARD_RIG_H
