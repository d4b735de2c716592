// What a port costs while nothing useful arrives: ReadFile calls and the
// process's CPU time over a window of wall time.
#ifndef PCMCIA_BENCH_PROCESS_LOAD_H
#define PCMCIA_BENCH_PROCESS_LOAD_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// CPU time is the process's, every thread but the one taking the marks: a
// benchmark that polls while it waits does not count against the port.
struct LoadMark {
    std::chrono::steady_clock::time_point when;
    double cpuSeconds = 0;
    std::uint64_t readCalls = 0;
};

struct Load {
    double seconds = 0;
    double readCallsPerSecond = 0;
    double cpuPercent = 0;  // of one processor
};

LoadMark MarkLoad();
Load LoadBetween(const LoadMark& from, const LoadMark& to);

// Counters: window_seconds, read_calls_per_second, process_cpu_percent.
void ReportLoad(benchmark::State& state, const Load& load);

#endif  // PCMCIA_BENCH_PROCESS_LOAD_H
