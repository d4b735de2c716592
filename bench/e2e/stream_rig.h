// The stand-in build end to end: the library's port open on a stream card
// for the whole benchmark, and beside it a second stream card of the same
// kind on a socketpair of its own, which the baseline loops open and read,
// on the port's receive thread (baseline_turns.h), with the same
// overlapped ReadFile calls. They cannot read the port's card: the port
// stays open, and its next read would take their bytes. The second card has
// an interface class of its own, so the port never finds it. One feeder
// thread writes the controller's side of either.
#ifndef PCMCIA_BENCH_E2E_STREAM_RIG_H
#define PCMCIA_BENCH_E2E_STREAM_RIG_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "baseline_turns.h"
#include "h4_streams.h"
#include "loop_figures.h"
#include "standin_control.h"
#include "stream_feeder.h"

class StreamRig {
  public:
    StreamRig() = default;
    ~StreamRig();
    StreamRig(const StreamRig&) = delete;
    StreamRig& operator=(const StreamRig&) = delete;

    // Makes both socketpairs, installs the card, registers the handlers,
    // opens and configures the port. False, with why set, on failure.
    bool SetUp(std::string* why);

    // One run of the loop on the stream. Each starts from a clean state: the
    // port's receive thread waiting in a read with nothing buffered. After a
    // failed run the rig refuses every later one.
    LoopResult Run(Loop loop, const BenchStream& stream);

  private:
    LoopResult RunTransport(const BenchStream& stream);
    LoopResult RunBaseline(Loop loop, const BenchStream& stream);
    LoopResult Failed(std::string why);

    std::unique_ptr<StreamFeeder> feeder_;
    std::unique_ptr<BaselineTurns> baselines_;
    int cardController_ = -1;      // the controller's end of the port's card
    int baselineController_ = -1;  // the controller's end of the baselines' card
    standin::CardId card_ = standin::NO_CARD;
    standin::CardId baselineCard_ = standin::NO_CARD;
    HANDLE baselineDevice_ = INVALID_HANDLE_VALUE;  // opened here, for overlapped reads
    bool portOpen_ = false;
    bool broken_ = false;
};

#endif  // PCMCIA_BENCH_E2E_STREAM_RIG_H
