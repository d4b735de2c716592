/*
 * Measures how busy the process is over a stretch of time: MarkLoad takes a snapshot at each end,
 * LoadBetween turns the pair into rates, and ReportLoad stores them as benchmark counters.
 */
#include "process_load.h"

#include <ctime>

#include "standin_control.h"

namespace {

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

LoadMark MarkLoad() {
    LoadMark mark;
    mark.readCalls = standin::CallCount(standin::Service::ReadFile);
    // The calling thread's own CPU time is left out, so both marks must be taken on the same
    // thread.
    mark.cpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    mark.when = std::chrono::steady_clock::now();
    return mark;
}

Load LoadBetween(const LoadMark& from, const LoadMark& to) {
    Load load;
    load.seconds = std::chrono::duration<double>(to.when - from.when).count();
    if (load.seconds <= 0) {
        return load;
    }
    load.readCallsPerSecond = static_cast<double>(to.readCalls - from.readCalls) / load.seconds;
    // Threads add up: 3 CPU seconds within 2 seconds give 150.
    load.cpuPercent = 100.0 * (to.cpuSeconds - from.cpuSeconds) / load.seconds;
    return load;
}

void ReportLoad(benchmark::State& state, const Load& load) {
    state.counters["window_seconds"] = load.seconds;
    state.counters["read_calls_per_second"] = load.readCallsPerSecond;
    state.counters["process_cpu_percent"] = load.cpuPercent;
}
