// Closing a port whose card says nothing: how long CloseCommPort takes, and
// how long the receive thread takes from the stop request to its end. Both
// against the least a stop can cost: waking one thread that waits on an
// event and joining it, measured in the same run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "goal_report.h"
#include "pcmcia_transport.h"
#include "port_io.h"
#include "silent_port.h"
#include "transport_state.h"

namespace {

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// A thread waiting in WaitForSingleObject is woken with SetEvent and
// joined; the time from SetEvent to the join.
double WakeAndJoinMicroseconds() {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const uint64_t waitsBefore = standin::CallCount(standin::Service::WaitForSingleObject);
    std::thread waiter([event] { WaitForSingleObject(event, INFINITE); });
    while (standin::CallCount(standin::Service::WaitForSingleObject) == waitsBefore) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    SetEvent(event);
    waiter.join();
    const double elapsed = MicrosecondsSince(start);
    CloseHandle(event);
    return elapsed;
}

void ReportWithBaseline(benchmark::State& state, const char* prefix,
                        const std::vector<double>& samples, const std::vector<double>& baseline) {
    ReportMicroseconds(state, prefix, samples);
    ReportMicroseconds(state, "wake_and_join", baseline);
    const double base = Median(baseline);
    if (base > 0) {
        state.counters[std::string(prefix) + "_vs_wake_and_join"] = Median(samples) / base;
    }
}

void BM_CloseCommPortSilentCard(benchmark::State& state) {
    const standin::CardId card = InstallSilentCard();
    std::vector<double> closes;
    std::vector<double> baseline;
    for (auto _ : state) {
        if (!OpenSilentPort(state, card)) {
            break;
        }
        if (!TimeClose(state, &closes)) {
            break;
        }
        baseline.push_back(WakeAndJoinMicroseconds());
    }
    ReportWithBaseline(state, "close", closes, baseline);
    if (!closes.empty()) {
        const double median = Median(closes);
        char measured[32];
        std::snprintf(measured, sizeof measured, "%.1f us", median);
        RecordGoal("silent card: CloseCommPort median", measured, "under 1 ms at the median",
                   median < 1000.0);
    }
}
BENCHMARK(BM_CloseCommPortSilentCard)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// The stop request as CloseCommPort makes it, then the wait for the thread
// itself to be gone; CloseCommPort afterwards only releases.
void BM_StopRequestToThreadEnd(benchmark::State& state) {
    const standin::CardId card = InstallSilentCard();
    std::vector<double> stops;
    std::vector<double> baseline;
    for (auto _ : state) {
        if (!OpenSilentPort(state, card)) {
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        transportState.stopRcvThread.store(1);
        SetEvent(transportState.port->stopRequest);
        const bool ended = standin::WaitForThreadsToEnd(std::chrono::seconds(10));
        const double elapsed = MicrosecondsSince(start);
        CloseCommPort();
        if (!ended) {
            state.SkipWithError("the receive thread did not end");
            break;
        }
        state.SetIterationTime(elapsed / 1e6);
        stops.push_back(elapsed);
        baseline.push_back(WakeAndJoinMicroseconds());
    }
    ReportWithBaseline(state, "stop_to_end", stops, baseline);
}
BENCHMARK(BM_StopRequestToThreadEnd)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
