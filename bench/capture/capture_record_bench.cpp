// The capture's receive side alone, per record: the reassembler's tap as the
// receive thread calls it, one read's pass of 7-byte events at a time, with
// the capture on and its writer writing to a file in /tmp; against the copy
// the ideal writer makes of the same records (headers and bytes into a
// 256 KiB block, no file). What end to end is hidden among reads, wake-ups
// and the host's handlers shows here in nanoseconds per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btsnoop_format.h"
#include "capture.h"
#include "rcv_tap.h"
#include "transport_state.h"

namespace {

constexpr uint8_t EVENT[] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
constexpr std::size_t RECORD_HEADER_SIZE = btsnoop::RECORD_HEADER_SIZE;
constexpr uint32_t EVENT_OPCODE = 3;
constexpr std::size_t BLOCK_SIZE = std::size_t{256} * 1024;

// A capture on a fresh port, writing to CAPTURE_BENCH_FILE or /dev/null.
const RcvTap* StartCapture() {
    const char* file = std::getenv("CAPTURE_BENCH_FILE");
    setenv("PCMCIA_TRANSPORT_CAPTURE", file != nullptr ? file : "/dev/null", 1);
    CaptureStart("bench");
    unsetenv("PCMCIA_TRANSPORT_CAPTURE");
    return transportState.rcvTap;
}

// Events per pass: the short burst's 256 come in one read, the long one's
// 8192 in about 7. Every 4096 records (less than half the receive side's
// memory) the capture starts over, untimed, so that the records are all
// kept and the writer, which writes them after, takes no time here.
void BM_CaptureTap(benchmark::State& state) {
    const auto perPass = static_cast<std::size_t>(state.range(0));
    const RcvTap* tap = StartCapture();
    if (tap == nullptr) {
        state.SkipWithError("the capture did not start");
        return;
    }
    std::size_t sinceStart = 0;
    for (auto _ : state) {
        CaptureReadEnded(false, 0);
        for (std::size_t i = 0; i < perPass; ++i) {
            tap->delivered(EVENT, sizeof EVENT);
        }
        sinceStart += perPass;
        if (sinceStart + perPass > 4096) {
            state.PauseTiming();
            CaptureStop();
            tap = StartCapture();
            sinceStart = 0;
            state.ResumeTiming();
        }
    }
    CaptureStop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perPass));
}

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

BENCHMARK(BM_CaptureTap)->Arg(256)->Arg(1170);
BENCHMARK(BM_IdealCopy)->Arg(256)->Arg(1170);

}  // namespace

BENCHMARK_MAIN();
