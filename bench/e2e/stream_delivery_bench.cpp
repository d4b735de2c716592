// Bytes per second from a real byte stream to the host's handlers, through
// the stand-in's stream card, the receive thread and the reassembler,
// against a plain read() loop on the same socketpair in the same run; and
// how many reads each delivered packet cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "stream_rig.h"

namespace {

constexpr std::size_t ACL_PAYLOAD = 1021;  // a 3-DH5 baseband packet's payload

void Report(benchmark::State& state, double transportSeconds, double plainSeconds, uint64_t bytes,
            uint64_t packets, uint64_t reads, uint64_t plainReads) {
    if (transportSeconds <= 0 || plainSeconds <= 0 || packets == 0 || reads == 0) {
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["plain_read_MB_per_s"] = bytes / plainSeconds / 1e6;
    state.counters["transport_MB_per_s"] = bytes / transportSeconds / 1e6;
    // The goal: at least 0.5.
    state.counters["vs_plain_read"] = plainSeconds / transportSeconds;
    state.counters["reads_per_packet"] = static_cast<double>(reads) / packets;
    state.counters["packets_per_read"] = static_cast<double>(packets) / reads;
    state.counters["plain_reads"] = static_cast<double>(plainReads);
}

void RunDelivery(benchmark::State& state, const std::vector<uint8_t>& stream, uint64_t packets) {
    StreamRig rig;
    std::string why;
    if (!rig.SetUp(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double transportSeconds = 0;
    double plainSeconds = 0;
    uint64_t bytes = 0;
    uint64_t delivered = 0;
    uint64_t reads = 0;
    uint64_t plainReads = 0;
    for (auto _ : state) {
        // The baseline and the transport take turns, so that both see the
        // same machine.
        const DeliveryRun plain = rig.PlainReadLoop(stream);
        if (!plain.ok) {
            state.SkipWithError(plain.why.c_str());
            return;
        }
        const DeliveryRun run = rig.ThroughTransport(stream, packets);
        if (!run.ok) {
            state.SkipWithError(run.why.c_str());
            return;
        }
        if (run.bytes != stream.size()) {
            state.SkipWithError("the handlers were given other bytes than were sent");
            return;
        }
        state.SetIterationTime(run.seconds);
        transportSeconds += run.seconds;
        plainSeconds += plain.seconds;
        bytes += run.bytes;
        delivered += run.packets;
        reads += run.reads;
        plainReads += plain.reads;
    }
    Report(state, transportSeconds, plainSeconds, bytes, delivered, reads, plainReads);
}

void BM_Acl1021Stream(benchmark::State& state) {
    const auto packets = static_cast<std::size_t>(state.range(0));
    RunDelivery(state, AclStream(ACL_PAYLOAD, packets), packets);
}
BENCHMARK(BM_Acl1021Stream)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallEventBurst(benchmark::State& state) {
    const auto packets = static_cast<std::size_t>(state.range(0));
    RunDelivery(state, EventStream(packets), packets);
}
BENCHMARK(BM_SmallEventBurst)->Arg(256)->Arg(8192)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
