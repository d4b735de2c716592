/*
 * Gathers CPU seconds per iteration from the aggregate runs as they pass to the console, then
 * turns them into throughput and a ratio against a goal. ReportRuns fills seconds_, and
 * PrintRatios only looks names up there, so the benchmarks have to run first and the pair names
 * must equal the registered ones.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>

const char FASTEST[] = "fastest";

// An empty list gives 0, which PrintRatios shows as not measured.
double Fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Aggregate) {
            continue;
        }
        // The adjusted time is in the run's own unit and the multiplier is units per second: 250
        // ms / 1000 = 0.25 s.
        const double seconds =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // Other aggregates, such as the mean, also create an entry here but leave its zeros alone.
        Seconds& entry = seconds_[run.run_name.function_name];
        if (run.aggregate_name == FASTEST) {
            entry.fastest = seconds;
        } else if (run.aggregate_name == "median") {
            entry.median = seconds;
        }
    }
}

int RatioReporter::PrintRatios(const std::vector<StreamPair>& pairs, double goal) const {
    int shortOfGoal = 0;
    std::printf(
        "\nfastest repetition of each (median in brackets); ratio = baseline time / "
        "our time\n");
    std::printf("%-15s %22s %22s %16s\n", "stream", "ours MB/s", "baseline MB/s", "ratio");
    for (const StreamPair& pair : pairs) {
        const auto ours = seconds_.find(pair.ours);
        const auto baseline = seconds_.find(pair.baseline);
        // Zero means no figure arrived; stopping here also keeps the divisions below from dividing
        // by zero.
        if (ours == seconds_.end() || baseline == seconds_.end() || ours->second.fastest <= 0 ||
            baseline->second.fastest <= 0) {
            std::printf("%-15s %22s %22s %16s\n", pair.stream.c_str(), "-", "-", "not measured");
            ++shortOfGoal;
            continue;
        }
        const Seconds& o = ours->second;
        const Seconds& b = baseline->second;
        // Above 1 means ours is faster: baseline 0.8 ms against ours 1.0 ms gives 0.80, which
        // meets a goal of 0.7.
        const double ratio = b.fastest / o.fastest;
        // The median is for information only; a missing one prints as 0 and does not affect the
        // verdict.
        const double medianRatio = o.median > 0 ? b.median / o.median : 0;
        const bool met = ratio >= goal;
        shortOfGoal += met ? 0 : 1;
        std::printf("%-15s %10.1f (%9.1f) %10.1f (%9.1f) %5.2f (%4.2f) %s\n", pair.stream.c_str(),
                    pair.bytesPerIteration / o.fastest / 1e6,
                    o.median > 0 ? pair.bytesPerIteration / o.median / 1e6 : 0.0,
                    pair.bytesPerIteration / b.fastest / 1e6,
                    b.median > 0 ? pair.bytesPerIteration / b.median / 1e6 : 0.0, ratio,
                    medianRatio, met ? "ok" : "BELOW GOAL");
    }
    std::printf("goal: ratio >= %.2f on every stream\n", goal);
    return shortOfGoal;
}
