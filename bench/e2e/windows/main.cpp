// End to end with the shipped DLL under Wine: bursts written into the
// named-pipe card until the host's handlers have been given their last
// packet, against the baseline loops (baseline_loops.h) reading the same
// pipe in the same process, taking turns with the DLL in every iteration.
//   e2e_bench.exe [--iterations N]   (N iterations of every stream)
// Google Benchmark is not built for MinGW, so this times with
// QueryPerformanceCounter itself and prints the same table as the POSIX
// benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "h4_streams.h"
#include "loop_figures.h"
#include "pipe_card_rig.h"

namespace {

// Every iteration of the long burst costs its exact-reads loop about 25000
// pipe reads (one to two seconds under Wine).
constexpr int DEFAULT_ITERATIONS = 15;

int IterationsAsked(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0) {
            const int iterations = std::atoi(argv[i + 1]);
            return iterations > 0 ? iterations : DEFAULT_ITERATIONS;
        }
    }
    return DEFAULT_ITERATIONS;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = IterationsAsked(argc, argv);
    PipeCardRig rig;
    std::string why;
    if (!rig.SetUp(&why)) {
        std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
        return 1;
    }
    std::vector<StreamFigures> figures;
    for (const BenchStream& stream : BenchStreams()) {
        std::printf("%s: %d iterations\n", stream.name.c_str(), iterations);
        std::fflush(stdout);
        StreamFigures streamFigures(stream);
        for (int i = 0; i < iterations; ++i) {
            for (Loop loop : EVERY_LOOP) {
                const LoopResult run = rig.Run(loop, stream);
                if (!run.ok) {
                    std::fprintf(stderr, "e2e_bench: %s: %s\n", stream.name.c_str(),
                                 run.why.c_str());
                    return 1;
                }
                streamFigures.Add(loop, run);
            }
        }
        figures.push_back(streamFigures);
    }
    PrintFigures("pcmcia_transport.dll under Wine, named-pipe card", figures);
    return 0;
}
