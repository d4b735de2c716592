// Bytes per second through ParseRcvBuffer for streams cut at random read
// sizes, against a baseline that does only what any reassembler must: copy
// each read in, and per packet malloc a record, copy the packet into it and
// (as the host would) free it. The summary at the end gives, per stream,
// baseline time / our time for the fastest repetition of each; the goal is
// at least 0.7.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_streams.h"
#include "ratio_reporter.h"
#include "rcv_reassembler.h"
#include "transport_state.h"

namespace {

constexpr std::size_t STREAM_BYTES = 2u << 20;
constexpr double GOAL = 0.7;
const char OURS[] = "reassembly/ours/";
const char BASELINE[] = "reassembly/baseline/";

std::size_t recordsFreed = 0;

void PCMCIA_CALL FreeRecord(HANDLE, PacketBuffer* record) {
    std::free(record);
    ++recordsFreed;
}

void PCMCIA_CALL HandleNothing(HANDLE) {}

void RunReassembler(benchmark::State& state, const BenchStream& stream) {
    transportState.addRcvData.store(FreeRecord);
    transportState.handleRcvData.store(HandleNothing);
    HANDLE device = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100));
    for (auto _ : state) {
        rcvLength = 0;
        recordsFreed = 0;
        const uint8_t* next = stream.bytes.data();
        for (const std::size_t count : stream.readSizes) {
            std::memcpy(RcvBuffer + rcvLength, next, count);
            rcvLength += static_cast<int32_t>(count);
            next += count;
            ParseRcvBuffer(device);
        }
        if (recordsFreed != stream.packetSizes.size() || rcvLength != 0) {
            state.SkipWithError("the reassembler did not deliver every packet");
            break;
        }
    }
    transportState.addRcvData.store(nullptr);
    transportState.handleRcvData.store(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}

uint8_t baselineReadBuffer[RCV_BUFFER_SIZE];

// Knows the packet boundaries in advance, so parses nothing.
void RunBaseline(benchmark::State& state, const BenchStream& stream) {
    for (auto _ : state) {
        const uint8_t* bytes = stream.bytes.data();
        std::size_t fed = 0;
        std::size_t packetStart = 0;
        std::size_t packet = 0;
        for (const std::size_t count : stream.readSizes) {
            std::memcpy(baselineReadBuffer, bytes + fed, count);
            benchmark::DoNotOptimize(baselineReadBuffer);
            fed += count;
            while (packet < stream.packetSizes.size() &&
                   packetStart + stream.packetSizes[packet] <= fed) {
                const std::size_t size = stream.packetSizes[packet];
                auto* record = static_cast<uint8_t*>(std::malloc(size + 6));
                std::memcpy(record + 4, bytes + packetStart, size);
                benchmark::DoNotOptimize(record);
                benchmark::ClobberMemory();
                std::free(record);
                packetStart += size;
                ++packet;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Repeated and interleaved by default, so that a noisy neighbour hits
    // both sides alike; flags given on the command line come later and win.
    std::vector<std::string> defaults{"--benchmark_repetitions=20", "--benchmark_min_time=0.1",
                                      "--benchmark_enable_random_interleaving=true",
                                      "--benchmark_report_aggregates_only=true"};
    std::vector<char*> args{argv[0]};
    for (std::string& flag : defaults) {
        args.push_back(&flag[0]);
    }
    for (int k = 1; k < argc; ++k) {
        args.push_back(argv[k]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    const std::vector<BenchStream> streams = MakeBenchStreams(STREAM_BYTES);
    std::vector<StreamPair> pairs;
    for (const BenchStream& stream : streams) {
        pairs.push_back({stream.name, OURS + stream.name, BASELINE + stream.name,
                         static_cast<double>(stream.bytes.size())});
        benchmark::RegisterBenchmark(pairs.back().ours.c_str(), RunReassembler, stream)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics(FASTEST, Fastest);
        benchmark::RegisterBenchmark(pairs.back().baseline.c_str(), RunBaseline, stream)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics(FASTEST, Fastest);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(pairs, GOAL);
    benchmark::Shutdown();
    return 0;
}
