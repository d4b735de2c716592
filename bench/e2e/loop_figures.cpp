/*
 * Collects the run times and read counts of each loop on one stream and prints them as a
 * comparison with the transport. Add files each run under its loop's index; the medians, fastest
 * times and ratios are worked out from the stored runs at each call, so runs may be added at any
 * point before printing. A figure without data comes out as 0, which PrintFigures relies on when
 * it chooses what to show.
 */
#include "loop_figures.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* LoopLabel(Loop loop) {
    switch (loop) {
        case Loop::BareReads:
            return "plain reads";
        case Loop::Ideal:
            return "ideal";
        case Loop::ExactReads:
            return "exact reads";
        case Loop::Transport:
            return "transport";
    }
    return "?";
}

double MegabytesPerSecond(double bytes, double seconds) {
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

}  // namespace

StreamFigures::StreamFigures(const BenchStream& stream)
    : stream_(stream.name),
      bytesPerRun_(static_cast<double>(stream.bytes.size())),
      packetsPerRun_(static_cast<double>(stream.packets)),
      goalVsIdeal_(stream.goalVsIdeal) {}

// Takes the run as a good one: ok is not looked at, so the caller has to keep failed runs out.
void StreamFigures::Add(Loop loop, const LoopResult& run) {
    seconds_[Index(loop)].push_back(run.seconds);
    reads_[Index(loop)] += static_cast<double>(run.reads);
}

double StreamFigures::MedianSeconds(Loop loop) const {
    // Sorts a copy, which leaves the stored runs in the order they were added.
    std::vector<double> sorted = seconds_[Index(loop)];
    if (sorted.empty()) {
        return 0;
    }
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // An even number of runs takes the mean of the middle two: 1, 2, 3 and 10 give 2.5.
    return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double StreamFigures::FastestSeconds(Loop loop) const {
    const std::vector<double>& runs = seconds_[Index(loop)];
    return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end());
}

double StreamFigures::ReadsPerPacket(Loop loop) const {
    // Reads and packets are both totals over the runs: 20 reads in 10 runs of 256 packets give 20
    // / 2560, about 0.0078.
    const double packets = packetsPerRun_ * static_cast<double>(Runs(loop));
    return packets > 0 ? reads_[Index(loop)] / packets : 0;
}

double StreamFigures::MedianRatio(Loop other) const {
    const double ours = MedianSeconds(Loop::Transport);
    // Above 1 the transport is the faster one. If the other loop takes 9 ms and the transport 10,
    // the ratio is 0.9: the transport reaches nine tenths of its speed.
    return ours > 0 ? MedianSeconds(other) / ours : 0;
}

double StreamFigures::FastestRatio(Loop other) const {
    const double ours = FastestSeconds(Loop::Transport);
    return ours > 0 ? FastestSeconds(other) / ours : 0;
}

int PrintFigures(const char* title, const std::vector<StreamFigures>& streams) {
    int shortOfGoal = 0;
    std::printf("\n%s\n", title);
    std::printf(
        "MB/s of the median run (of the fastest); transport vs loop = the loop's time / the "
        "transport's\n");
    std::printf("%-20s %-12s %5s %10s %21s %22s\n", "stream", "loop", "runs", "reads/pkt", "MB/s",
                "transport vs loop");
    for (const StreamFigures& figures : streams) {
        const char* name = figures.Stream().c_str();
        // Without transport runs there is nothing to compare, and the stream does not count as
        // short of its goal.
        if (figures.Runs(Loop::Transport) == 0) {
            std::printf("%-20s not run\n", name);
            continue;
        }
        for (Loop loop : EVERY_LOOP) {
            const double readsPerPacket = figures.ReadsPerPacket(loop);
            std::printf("%-20s %-12s %5zu ", name, LoopLabel(loop), figures.Runs(loop));
            // 0 stands for reads that were not counted, so a dash is printed instead of a number.
            if (readsPerPacket > 0) {
                std::printf("%10.4f", readsPerPacket);
            } else {
                std::printf("%10s", "-");
            }
            std::printf(" %10.4g (%8.4g)",
                        MegabytesPerSecond(figures.BytesPerRun(), figures.MedianSeconds(loop)),
                        MegabytesPerSecond(figures.BytesPerRun(), figures.FastestSeconds(loop)));
            // The transport against itself would always be 1, so its row ends here.
            if (loop != Loop::Transport) {
                std::printf(" %13.2f (%6.2f)", figures.MedianRatio(loop),
                            figures.FastestRatio(loop));
            }
            std::printf("\n");
            // Only the stream's first row carries its name.
            name = "";
        }
        // Judged on the unrounded ratio: 0.8996 against 0.90 prints as 0.900 and is still not met.
        // Without ideal runs the ratio is 0, which misses any goal above 0.
        const bool met = figures.GoalMet();
        shortOfGoal += met ? 0 : 1;
        std::printf("%-20s goal: transport vs ideal >= %.2f (median runs): %.3f, %s\n", "",
                    figures.GoalVsIdeal(), figures.MedianRatio(Loop::Ideal),
                    met ? "met" : "NOT MET");
    }
    return shortOfGoal;
}
