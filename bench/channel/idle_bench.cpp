// What the receive thread does while the card says nothing. Every call it
// makes into the platform is a wake-up; the goal is none at all.
#include <ctime>
#include <string>
#include <thread>

#include "goal_report.h"
#include "pcmcia_transport.h"
#include "silent_port.h"

namespace {

// The services the receive thread calls in its loop.
uint64_t ReceiveLoopCalls() {
    uint64_t calls = 0;
    for (standin::Service service :
         {standin::Service::ReadFile, standin::Service::WaitForMultipleObjects,
          standin::Service::WaitForSingleObject, standin::Service::GetOverlappedResult,
          standin::Service::CancelIo, standin::Service::SetEvent}) {
        calls += standin::CallCount(service);
    }
    return calls;
}

void BM_IdleReceiveThreadWakeups(benchmark::State& state) {
    const standin::CardId card = InstallSilentCard();
    if (!OpenSilentPort(state, card)) {
        return;
    }
    const auto interval = std::chrono::milliseconds(state.range(0));
    const uint64_t callsBefore = ReceiveLoopCalls();
    const std::size_t readsBefore = standin::ReadsIssued(card);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        std::this_thread::sleep_for(interval);
    }
    const double seconds = MicrosecondsSince(start) / 1e6;
    // A thread that spins without calling the platform shows up here.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const uint64_t wakeups = ReceiveLoopCalls() - callsBefore;
    const std::size_t reads = standin::ReadsIssued(card) - readsBefore;
    CloseCommPort();
    LibraryThreadsEnded(state);
    state.counters["silent_seconds"] = seconds;
    state.counters["wakeups"] = static_cast<double>(wakeups);
    state.counters["wakeups_per_second"] = static_cast<double>(wakeups) / seconds;
    state.counters["reads_issued"] = static_cast<double>(reads);
    state.counters["process_cpu_ms_per_second"] = 1000.0 * cpuSeconds / seconds;
    RecordGoal("silent card: wake-ups",
               std::to_string(wakeups) + " in " + std::to_string(static_cast<int>(seconds)) + " s",
               "zero", wakeups == 0);
}
BENCHMARK(BM_IdleReceiveThreadWakeups)
    ->Arg(100)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
