// A card removed while its port is open: every read fails at once from then
// on, for as long as the host keeps the port open. What the receive thread
// costs meanwhile (ReadFile calls and process CPU per second) and how long
// CloseCommPort takes then. Beside it, a driver whose reads complete at
// once with no bytes, which leaves the thread nothing to wait on either.
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "goal_report.h"
#include "pcmcia_transport.h"
#include "process_load.h"
#include "silent_port.h"

namespace {

constexpr double kCpuGoalPercent = 1.0;
constexpr double kCloseGoalMicroseconds = 1000.0;
constexpr std::chrono::seconds kLoadWindow{2};
// Empty reads queued for the thread to take; at full speed it takes them
// in under half a second, and the window ends before the queue runs dry.
constexpr std::size_t kEmptyReadsQueued = 3000000;
constexpr std::size_t kEmptyReadsKept = kEmptyReadsQueued / 10;
constexpr std::chrono::milliseconds kQueuePoll{10};

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void RecordCpuGoal(const char* figure, const Load& load) {
    RecordGoal(figure,
               Format("%.2f %% of a CPU", load.cpuPercent) +
                   Format(", %.0f reads/s", load.readCallsPerSecond),
               "below 1 % of a processor", load.cpuPercent < kCpuGoalPercent);
}

// A port opened and configured on a fresh card, the receive thread waiting
// in its read, and then the card removed.
bool OpenThenRemove(benchmark::State& state, standin::CardId* card) {
    *card = InstallSilentCard();
    if (!OpenSilentPort(state, *card)) {
        return false;
    }
    ConfigCommPort();
    standin::EjectCard(*card);
    return true;
}

void BM_RemovedCardLoad(benchmark::State& state) {
    standin::CardId card = standin::NO_CARD;
    if (!OpenThenRemove(state, &card)) {
        return;
    }
    // From the removal on: the first retries and the steady state alike.
    const LoadMark start = MarkLoad();
    for (auto _ : state) {
        std::this_thread::sleep_for(kLoadWindow);
    }
    const Load load = LoadBetween(start, MarkLoad());
    CloseCommPort();
    if (!LibraryThreadsEnded(state)) {
        return;
    }
    ReportLoad(state, load);
    RecordCpuGoal("removed card: process CPU", load);
}
BENCHMARK(BM_RemovedCardLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// How long after the removal the host closes varies, so that closes meet
// the thread at every point of its retrying, early and late.
constexpr int kCloseDelaysMs[] = {0, 1, 2, 3, 5, 10, 20, 40};

void BM_CloseAfterRemoval(benchmark::State& state) {
    std::vector<double> closes;
    std::size_t run = 0;
    for (auto _ : state) {
        standin::CardId card = standin::NO_CARD;
        if (!OpenThenRemove(state, &card)) {
            break;
        }
        const int delay = kCloseDelaysMs[run++ % std::size(kCloseDelaysMs)];
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (!TimeClose(state, &closes)) {
            break;
        }
    }
    ReportMicroseconds(state, "close", closes);
    if (!closes.empty()) {
        const double median = state.counters["close_median_us"];
        RecordGoal(
            "removed card: CloseCommPort median",
            Format("%.1f us", median) + Format(" (p99 %.1f us)", state.counters["close_p99_us"]),
            "under 1 ms at the median", median < kCloseGoalMicroseconds);
    }
}
BENCHMARK(BM_CloseAfterRemoval)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_EmptyReadsAtOnceLoad(benchmark::State& state) {
    const standin::CardId card = InstallSilentCard();
    for (std::size_t i = 0; i < kEmptyReadsQueued; ++i) {
        standin::QueueReadBytes(card, {}, standin::ReadTiming::AtOnce);
    }
    if (OpenCommPort() == 0) {
        state.SkipWithError("OpenCommPort failed");
        return;
    }
    ConfigCommPort();
    const LoadMark start = MarkLoad();
    for (auto _ : state) {
        const auto end = start.when + kLoadWindow;
        while (std::chrono::steady_clock::now() < end &&
               standin::ReadsIssued(card) < kEmptyReadsQueued - kEmptyReadsKept) {
            std::this_thread::sleep_for(kQueuePoll);
        }
    }
    const Load load = LoadBetween(start, MarkLoad());
    const std::size_t taken = standin::ReadsIssued(card);
    CloseCommPort();
    if (!LibraryThreadsEnded(state)) {
        return;
    }
    // Reset frees what is still queued, so that the memory is not held
    // through the benchmarks that follow.
    standin::Reset();
    if (taken >= kEmptyReadsQueued) {
        state.SkipWithError("the queued empty reads ran out within the window");
        return;
    }
    ReportLoad(state, load);
    RecordCpuGoal("empty reads at once: process CPU", load);
}
BENCHMARK(BM_EmptyReadsAtOnceLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
