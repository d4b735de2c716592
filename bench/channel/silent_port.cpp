#include "silent_port.h"

#include <algorithm>
#include <string>
#include <thread>

#include "device_discovery.h"
#include "pcmcia_transport.h"

namespace {

constexpr std::chrono::seconds kLimit{10};

double Percentile(const std::vector<double>& sorted, double fraction) {
    // Truncates to an existing sample without interpolating: of 400 samples, 0.5 gives index 199
    // and 0.99 gives 395. An empty vector would wrap size() - 1, so the caller checks first.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

}  // namespace

standin::CardId InstallSilentCard() {
    standin::Reset();
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    return standin::InstallCard(cardModel);
}

bool OpenSilentPort(benchmark::State& state, standin::CardId card) {
    // Taken before the open, so that waits counted earlier do not satisfy the check below.
    const uint64_t waitsBefore = standin::CallCount(standin::Service::WaitForMultipleObjects);
    if (OpenCommPort() == 0) {
        state.SkipWithError("OpenCommPort failed");
        return false;
    }
    const auto waitsFrom = [waitsBefore](standin::CardId silent) {
        return standin::PendingReadCount(silent) == 1 &&
               standin::CallCount(standin::Service::WaitForMultipleObjects) > waitsBefore;
    };
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!waitsFrom(card)) {
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("the receive thread never waited for its read");
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool LibraryThreadsEnded(benchmark::State& state) {
    if (!standin::WaitForThreadsToEnd(kLimit)) {
        state.SkipWithError("the receive thread did not end");
        return false;
    }
    return true;
}

bool TimeClose(benchmark::State& state, std::vector<double>* closes) {
    const auto start = std::chrono::steady_clock::now();
    CloseCommPort();
    // The clock is read before the wait for the threads, which therefore stays out of the sample.
    const double elapsed = MicrosecondsSince(start);
    state.SetIterationTime(elapsed / 1e6);
    closes->push_back(elapsed);
    return LibraryThreadsEnded(state);
}

void ReportMicroseconds(benchmark::State& state, const char* prefix, std::vector<double> samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    const std::string name(prefix);
    state.counters[name + "_median_us"] = Percentile(samples, 0.5);
    state.counters[name + "_p99_us"] = Percentile(samples, 0.99);
    state.counters[name + "_max_us"] = samples.back();
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}
