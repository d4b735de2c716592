// The capture's receive side alone, per record: the reassembler's pass over
// one read of 7-byte events, as the receive thread makes it, with the
// capture off and on (its writer writing to a file in /tmp, or
// CAPTURE_BENCH_FILE); against the copy the ideal writer makes of the same
// records (headers and bytes into a 256 KiB block, no file). The pass's
// own work (a record per packet from the heap, the host's handlers) is the
// same in both, so on less off is what the capture adds. What end to end
// is hidden among reads, wake-ups and the host's handlers shows here in
// nanoseconds per record; the summary at the end gives them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btsnoop_format.h"
#include "capture.h"
#include "rcv_reassembler.h"
#include "transport_state.h"

namespace {

constexpr uint8_t EVENT[] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
constexpr std::size_t RECORD_HEADER_SIZE = btsnoop::RECORD_HEADER_SIZE;
constexpr uint32_t EVENT_OPCODE = 3;
constexpr std::size_t BLOCK_SIZE = std::size_t{256} * 1024;
// Events per pass: the short burst's 256 come in one read, a full read
// holds 1170.
constexpr int64_t PASS_SIZES[] = {256, 1170};
// Every this many records (360 KB of them, less than the half of the
// receive side's 1 MiB at which the writer is woken) the capture starts
// over, untimed, so that the records are all kept and the writer, which
// writes them after, takes no time here.
constexpr std::size_t RECORDS_PER_CAPTURE = 12000;

std::size_t recordsFreed = 0;

void PCMCIA_CALL FreeRecord(HANDLE, PacketBuffer* record) {
    std::free(record);
    ++recordsFreed;
}

void PCMCIA_CALL HandleNothing(HANDLE) {}

// A capture on a fresh port, writing to CAPTURE_BENCH_FILE or /dev/null.
bool StartCapture() {
    const char* file = std::getenv("CAPTURE_BENCH_FILE");
    setenv("PCMCIA_TRANSPORT_CAPTURE", file != nullptr ? file : "/dev/null", 1);
    CaptureStart("bench");
    unsetenv("PCMCIA_TRANSPORT_CAPTURE");
    return transportState.rcvTap != nullptr;
}

// One read's pass: perPass events in RcvBuffer, each delivered to handlers
// that free it.
bool Pass(HANDLE device, std::size_t perPass) {
    for (std::size_t i = 0; i < perPass; ++i) {
        std::memcpy(RcvBuffer + i * sizeof EVENT, EVENT, sizeof EVENT);
    }
    rcvLength = static_cast<int32_t>(perPass * sizeof EVENT);
    recordsFreed = 0;
    CaptureReadEnded(false, 0);
    ParseRcvBuffer(device);
    return recordsFreed == perPass && rcvLength == 0;
}

void RunPasses(benchmark::State& state, bool captureOn) {
    const auto perPass = static_cast<std::size_t>(state.range(0));
    transportState.addRcvData.store(FreeRecord);
    transportState.handleRcvData.store(HandleNothing);
    HANDLE device = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100));
    if (captureOn && !StartCapture()) {
        state.SkipWithError("the capture did not start");
        return;
    }
    std::size_t sinceStart = 0;
    for (auto _ : state) {
        if (!Pass(device, perPass)) {
            state.SkipWithError("the pass did not deliver every packet");
            break;
        }
        sinceStart += perPass;
        if (captureOn && sinceStart + perPass > RECORDS_PER_CAPTURE) {
            state.PauseTiming();
            CaptureStop();
            StartCapture();
            sinceStart = 0;
            state.ResumeTiming();
        }
    }
    if (captureOn) {
        CaptureStop();
    }
    transportState.addRcvData.store(nullptr);
    transportState.handleRcvData.store(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perPass));
}

void BM_PassCaptureOff(benchmark::State& state) { RunPasses(state, false); }
void BM_PassCaptureOn(benchmark::State& state) { RunPasses(state, true); }

void BM_IdealCopy(benchmark::State& state) {
    const auto perPass = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> block(BLOCK_SIZE + RECORD_HEADER_SIZE + sizeof EVENT);
    std::size_t used = 0;
    uint64_t time = 0;
    for (auto _ : state) {
        ++time;
        for (std::size_t i = 0; i < perPass; ++i) {
            unsigned char* record = block.data() + used;
            btsnoop::PutRecordHeader(record, sizeof EVENT - 1, sizeof EVENT - 1, EVENT_OPCODE,
                                     time);
            std::memcpy(record + RECORD_HEADER_SIZE, EVENT + 1, sizeof EVENT - 1);
            used += RECORD_HEADER_SIZE + sizeof EVENT - 1;
            used = used >= BLOCK_SIZE ? 0 : used;
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perPass));
}

// Off and on in turn, a pass size at a time, so that drift hits both alike.
void RegisterAll() {
    for (const int64_t perPass : PASS_SIZES) {
        for (int turn = 0; turn < 3; ++turn) {
            benchmark::RegisterBenchmark("BM_PassCaptureOff", BM_PassCaptureOff)
                ->Arg(perPass)
                ->Repetitions(3);
            benchmark::RegisterBenchmark("BM_PassCaptureOn", BM_PassCaptureOn)
                ->Arg(perPass)
                ->Repetitions(3);
        }
        benchmark::RegisterBenchmark("BM_IdealCopy", BM_IdealCopy)->Arg(perPass)->Repetitions(3);
    }
}

// Console output as usual; kept for the summary: every repetition's
// nanoseconds per record, by benchmark name.
class PerRecordReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0) {
                perRecord_[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    1e9 / items->second.value);
            }
        }
    }

    // The median of a benchmark's repetitions; 0 when it has none.
    double Median(const std::string& name) const {
        const auto found = perRecord_.find(name);
        if (found == perRecord_.end() || found->second.empty()) {
            return 0;
        }
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

  private:
    std::map<std::string, std::vector<double>> perRecord_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    PerRecordReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nns per record (median of the repetitions); capture = on - off\n");
    std::printf("%-10s %10s %10s %10s %10s\n", "events", "off", "on", "capture", "ideal");
    for (const int64_t perPass : PASS_SIZES) {
        const std::string arg = "/" + std::to_string(perPass);
        const double off = reporter.Median("BM_PassCaptureOff" + arg);
        const double on = reporter.Median("BM_PassCaptureOn" + arg);
        const double ideal = reporter.Median("BM_IdealCopy" + arg);
        std::printf("%-10lld %10.1f %10.1f %10.1f %10.1f\n", static_cast<long long>(perPass), off,
                    on, on - off, ideal);
    }
    benchmark::Shutdown();
    return 0;
}
