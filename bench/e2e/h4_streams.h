// The controller's streams the benchmark sends, each made only of whole H4
// packets, so that a port is back to an empty receive buffer once the last
// one has been handed over.
#ifndef PCMCIA_BENCH_E2E_H4_STREAMS_H
#define PCMCIA_BENCH_E2E_H4_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BenchStream {
    std::string name;
    std::vector<uint8_t> bytes;
    uint64_t packets = 0;
    // The least share of the ideal loop's speed the transport must reach.
    double goalVsIdeal = 0;
};

// count H4 ACL frames of payload bytes each.
std::vector<uint8_t> AclStream(std::size_t payload, std::size_t count);
// count 7-byte Command Complete events.
std::vector<uint8_t> EventStream(std::size_t count);

// The streams both benchmark programs run, in the order they print them.
std::vector<BenchStream> BenchStreams();

#endif  // PCMCIA_BENCH_E2E_H4_STREAMS_H
