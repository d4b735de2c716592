// Console output as usual, and afterwards one line per stream comparing the
// reassembler with the baseline measured in the same run.
#ifndef BENCH_REASSEMBLY_RATIO_REPORTER_H
#define BENCH_REASSEMBLY_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// The aggregate the comparison rests on: the fastest repetition. On a shared
// machine other work only ever slows a repetition down, so the fastest one
// is the steadiest figure of what the code itself costs.
extern const char FASTEST[];
double Fastest(const std::vector<double>& values);

struct StreamPair {
    std::string stream;
    std::string ours;  // benchmark names
    std::string baseline;
    double bytesPerIteration;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Returns how many streams fell short of the goal or lack a figure.
    int PrintRatios(const std::vector<StreamPair>& pairs, double goal) const;

  private:
    struct Seconds {
        double fastest = 0;
        double median = 0;
    };
    // CPU seconds per iteration by benchmark name.
    std::map<std::string, Seconds> seconds_;
};

#endif  // BENCH_REASSEMBLY_RATIO_REPORTER_H
