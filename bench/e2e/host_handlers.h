// The host's two handlers, as every loop of the benchmark calls them: the
// transport through its registration, the baseline loops directly. They
// count what they are given in plain counters that belong to the receive
// thread (every loop runs on it, see baseline_turns.h), release each record
// as a host must, and the call that takes the last packet of a run stamps
// the time and hands the counts over once, under a lock, so the clock stops
// where a host would act on the packet.
#ifndef PCMCIA_BENCH_E2E_HOST_HANDLERS_H
#define PCMCIA_BENCH_E2E_HOST_HANDLERS_H

#include <chrono>
#include <cstdint>

#include "pcmcia_transport.h"

struct HostHandlers {
    AddRcvDataProc addRcvData;
    HandleRcvDataProc handleRcvData;
};

// CountRecord and CountPacket.
HostHandlers CountingHandlers();

// The device value the baseline loops pass to the handlers; the transport
// passes its card's handle. Each has counters of its own.
HANDLE BaselineDevice();

// A Vendor-Specific event without parameters. Coming from the transport it
// is not counted: the handler runs the doorbell action instead.
constexpr uint8_t DOORBELL_EVENT[] = {0x04, 0xff, 0x00};
// Set it before the port opens; null for none.
void SetDoorbellAction(void (*action)());

// Packets that make a whole run; set it while no run is under way.
void SetPacketsPerRun(uint64_t packets);

struct RunTally {
    bool complete = false;  // false: the last packet did not come within the limit
    uint64_t packets = 0;
    uint64_t bytes = 0;
    double lastPacketSeconds = 0;  // NowSeconds() when the last packet was handed over
};

// Waits, at most limit, for the handler that takes a run's last packet, and
// takes what it handed over.
RunTally TakeRunTally(std::chrono::milliseconds limit);

#endif  // PCMCIA_BENCH_E2E_HOST_HANDLERS_H
