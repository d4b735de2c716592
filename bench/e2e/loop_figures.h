// The times of every run of every loop on one stream, and the table both
// benchmark programs end with: each loop's speed and reads, and the
// transport's speed against each of the others. Ratios are the other
// loop's time over the transport's, by the median run and by the fastest
// run (on a shared machine other work only slows a run down).
#ifndef PCMCIA_BENCH_E2E_LOOP_FIGURES_H
#define PCMCIA_BENCH_E2E_LOOP_FIGURES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "h4_streams.h"

enum class Loop { BareReads, Ideal, ExactReads, Transport };
constexpr std::size_t LOOP_KINDS = 4;
constexpr Loop EVERY_LOOP[LOOP_KINDS] = {Loop::BareReads, Loop::Ideal, Loop::ExactReads,
                                         Loop::Transport};

// One run of one loop.
struct LoopResult {
    bool ok = false;
    std::string why;     // when not ok
    double seconds = 0;  // from the first byte sent to the last packet handed over
    uint64_t reads = 0;  // reads that delivered the stream; 0 where not counted
};

class StreamFigures {
  public:
    explicit StreamFigures(const BenchStream& stream);

    void Add(Loop loop, const LoopResult& run);
    std::size_t Runs(Loop loop) const { return seconds_[Index(loop)].size(); }
    double MedianSeconds(Loop loop) const;
    double FastestSeconds(Loop loop) const;
    // Over every run of the loop; 0 when not counted.
    double ReadsPerPacket(Loop loop) const;

    // The other loop's time over the transport's; 0 without runs of both.
    double MedianRatio(Loop other) const;
    double FastestRatio(Loop other) const;
    bool GoalMet() const { return MedianRatio(Loop::Ideal) >= goalVsIdeal_; }

    const std::string& Stream() const { return stream_; }
    double BytesPerRun() const { return bytesPerRun_; }
    double GoalVsIdeal() const { return goalVsIdeal_; }

  private:
    static std::size_t Index(Loop loop) { return static_cast<std::size_t>(loop); }

    std::string stream_;
    double bytesPerRun_;
    double packetsPerRun_;
    double goalVsIdeal_;
    std::array<std::vector<double>, LOOP_KINDS> seconds_;
    std::array<double, LOOP_KINDS> reads_{};
};

// Prints the table under the title; returns how many of the streams that
// ran fell short of their goal against the ideal loop (judged by the median
// runs).
int PrintFigures(const char* title, const std::vector<StreamFigures>& streams);

#endif  // PCMCIA_BENCH_E2E_LOOP_FIGURES_H
