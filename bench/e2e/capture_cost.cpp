#include "capture_cost.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ideal_capture_writer.h"
#include "stream_rig.h"

namespace {

// Alternating off and on, each on a fresh port: many short rounds, so that
// where the scheduler happens to put a port's threads weighs alike on both.
constexpr int ROUNDS = 12;
// At most this many times what the transport alone and the ideal writer
// together take: the capture on may cost no more than a tenth over the
// least a capture can cost.
constexpr double IDEAL_WRITER_GOAL = 1.10;
constexpr int RUNS_PER_ROUND = 20;  // transport runs per stream in each round

// The least share of the capture-off throughput the capture may leave, by
// stream: packets that are mostly payload cost the capture a copy, small
// events a record each.
double GoalFor(const BenchStream& stream) {
    return stream.name.find("ACL") != std::string::npos ? 0.5 : 0.3;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs of the transport alone on a fresh port; false if one failed.
bool MeasureRound(const std::vector<BenchStream>& streams, bool captureOn,
                  const std::string& capturePath, std::vector<std::vector<double>>* seconds) {
    if (captureOn) {
        setenv("PCMCIA_TRANSPORT_CAPTURE", capturePath.c_str(), 1);
    } else {
        unsetenv("PCMCIA_TRANSPORT_CAPTURE");
    }
    auto rig = std::make_unique<StreamRig>();
    std::string why;
    const bool up = rig->SetUp(&why);
    unsetenv("PCMCIA_TRANSPORT_CAPTURE");
    if (!up) {
        std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
        return false;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        for (int run = 0; run < RUNS_PER_ROUND; ++run) {
            const LoopResult result = rig->Run(Loop::Transport, streams[i]);
            if (!result.ok) {
                std::fprintf(stderr, "e2e_bench: %s\n", result.why.c_str());
                return false;
            }
            (*seconds)[i].push_back(result.seconds);
        }
    }
    return true;
}

// Runs of the ideal writer on every stream; false if one failed.
bool MeasureIdealRound(const std::vector<BenchStream>& streams, IdealCaptureWriter& writer,
                       std::vector<std::vector<double>>* seconds) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        for (int run = 0; run < RUNS_PER_ROUND; ++run) {
            const double taken = writer.Run(streams[i]);
            if (taken < 0) {
                std::fprintf(stderr, "e2e_bench: the ideal writer's file failed\n");
                return false;
            }
            (*seconds)[i].push_back(taken);
        }
    }
    return true;
}

}  // namespace

bool PrintCaptureCost(const std::vector<BenchStream>& streams) {
    const std::string capturePath =
        "/tmp/e2e_bench_capture_" + std::to_string(getpid()) + ".btsnoop";
    IdealCaptureWriter ideal("/tmp/e2e_bench_ideal_" + std::to_string(getpid()) + ".btsnoop");
    if (!ideal.Ready()) {
        std::fprintf(stderr, "e2e_bench: no file for the ideal writer\n");
        return false;
    }
    std::vector<std::vector<double>> off(streams.size());
    std::vector<std::vector<double>> on(streams.size());
    std::vector<std::vector<double>> idealRuns(streams.size());
    bool ok = true;
    // Off, ideal writer, on, in turn, so that drift hits all three alike.
    for (int round = 0; round < ROUNDS && ok; ++round) {
        const bool captureOn = round % 2 == 1;
        if (!captureOn) {
            ok = MeasureIdealRound(streams, ideal, &idealRuns);
        }
        ok = ok && MeasureRound(streams, captureOn, capturePath, captureOn ? &on : &off);
    }
    // The capture's own file and the one its size bound moved aside.
    std::remove(capturePath.c_str());
    std::remove((capturePath + ".1").c_str());
    if (!ok) {
        return false;
    }
    std::printf(
        "\nthe transport's own capture, off and on (median of %d runs each, alternating "
        "rounds of fresh ports)\n",
        ROUNDS / 2 * RUNS_PER_ROUND);
    std::printf("%-20s %9s %9s %7s %-12s %10s %10s  %s\n", "stream", "off MB/s", "on MB/s",
                "on/off", " goal", "ideal us", "on/ideal", "goal");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const double bytes = static_cast<double>(streams[i].bytes.size());
        const double offSeconds = Median(off[i]);
        const double onSeconds = Median(on[i]);
        const double idealSeconds = Median(idealRuns[i]);
        const double share = offSeconds / onSeconds;
        const double goal = GoalFor(streams[i]);
        // The capture on against the transport alone plus the ideal writer.
        const double vsIdeal = onSeconds / (offSeconds + idealSeconds);
        std::printf("%-20s %9.1f %9.1f %7.2f >= %.2f %-4s %10.1f %10.2f  <= %.2f %s\n",
                    streams[i].name.c_str(), bytes / offSeconds / 1e6, bytes / onSeconds / 1e6,
                    share, goal, share >= goal ? "met" : "NOT", idealSeconds * 1e6, vsIdeal,
                    IDEAL_WRITER_GOAL, vsIdeal <= IDEAL_WRITER_GOAL ? "met" : "NOT MET");
    }
    return true;
}
