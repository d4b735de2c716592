// What the transport's own capture costs end to end: the transport alone on
// each stream with PCMCIA_TRANSPORT_CAPTURE unset and set, in alternating
// rounds on fresh ports (the switch is read when a port opens), and the
// throughput with it on as a share of the throughput with it off; and the
// time with it on against the transport alone plus an ideal writer of the
// same records (ideal_capture_writer.h), in the same run.
#ifndef PCMCIA_BENCH_E2E_CAPTURE_COST_H
#define PCMCIA_BENCH_E2E_CAPTURE_COST_H

#include <vector>

#include "h4_streams.h"

// Prints the table; false if a run failed.
bool PrintCaptureCost(const std::vector<BenchStream>& streams);

#endif  // PCMCIA_BENCH_E2E_CAPTURE_COST_H
