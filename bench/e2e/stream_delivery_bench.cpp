// End to end on the stand-in: a burst written into a real socketpair until
// the host's handlers have been given its last packet, through the stream
// card, the receive thread and the reassembler; against three loops on a
// socketpair of the same kind in the same run, run on the same receive
// thread and taking turns with the transport in every iteration: plain
// reads alone, the ideal implementation of the transport's contract, and
// the indicator/header/body reads of most open H4 transports
// (baseline_loops.h). The manual time is the transport's; the table printed
// at the end compares them all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_cost.h"
#include "h4_streams.h"
#include "loop_figures.h"
#include "stream_rig.h"

namespace {

// Iterations per stream: a few seconds each, most of it in the exact-reads
// loop's many small reads.
constexpr int64_t ITERATIONS[] = {400, 1000, 200};

StreamRig* rig = nullptr;
std::vector<BenchStream> streams;
std::vector<StreamFigures> figures;

void BM_Delivery(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    const BenchStream& stream = streams[index];
    StreamFigures& all = figures[index];
    state.SetLabel(stream.name);
    StreamFigures mine(stream);
    for (auto _ : state) {
        for (Loop loop : EVERY_LOOP) {
            const LoopResult run = rig->Run(loop, stream);
            if (!run.ok) {
                state.SkipWithError(run.why.c_str());
                return;
            }
            mine.Add(loop, run);
            all.Add(loop, run);
            if (loop == Loop::Transport) {
                state.SetIterationTime(run.seconds);
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
    state.counters["vs_ideal"] = mine.MedianRatio(Loop::Ideal);
    state.counters["vs_plain_reads"] = mine.MedianRatio(Loop::BareReads);
    state.counters["vs_exact_reads"] = mine.MedianRatio(Loop::ExactReads);
    state.counters["reads_per_packet"] = mine.ReadsPerPacket(Loop::Transport);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    streams = BenchStreams();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        figures.emplace_back(streams[i]);
        benchmark::RegisterBenchmark("BM_Delivery", BM_Delivery)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(ITERATIONS[i])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    auto theRig = std::make_unique<StreamRig>();
    std::string why;
    if (!theRig->SetUp(&why)) {
        std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
        return 1;
    }
    rig = theRig.get();
    benchmark::RunSpecifiedBenchmarks();
    rig = nullptr;
    theRig.reset();
    PrintFigures("stand-in build, stream card on a socketpair", figures);
    const bool captureMeasured = PrintCaptureCost(streams);
    benchmark::Shutdown();
    return captureMeasured ? 0 : 1;
}
