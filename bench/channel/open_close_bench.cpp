// Whole port lifetimes on a silent card: OpenCommPort then CloseCommPort,
// as fast as they go. Closing right after opening also races the receive
// thread's start, which a host that probes for the card does all the time.
#include "pcmcia_transport.h"
#include "silent_port.h"

namespace {

void BM_OpenCloseCycle(benchmark::State& state) {
    const standin::CardId card = InstallSilentCard();
    const std::size_t handlesBefore = standin::OpenHandleCount();
    for (auto _ : state) {
        if (OpenCommPort() == 0) {
            state.SkipWithError("OpenCommPort failed");
            break;
        }
        CloseCommPort();
    }
    if (!LibraryThreadsEnded(state)) {
        return;
    }
    if (standin::OpenHandleCount() != handlesBefore || standin::OpenFileCount(card) != 0) {
        state.SkipWithError("handles were left open");
    }
    state.counters["cycles_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCloseCycle)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
