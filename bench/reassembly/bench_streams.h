// The received streams the reassembly benchmark feeds: whole packets back
// to back, and the read sizes a driver might deliver them in.
#ifndef BENCH_REASSEMBLY_BENCH_STREAMS_H
#define BENCH_REASSEMBLY_BENCH_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BenchStream {
    std::string name;
    std::vector<uint8_t> bytes;
    // Sizes of the packets in stream order; they add up to bytes.size().
    std::vector<std::size_t> packetSizes;
    // Sizes of the reads; they add up to bytes.size(), and none is larger
    // than the room a reassembler that keeps only an incomplete packet has.
    std::vector<std::size_t> readSizes;
};

// About totalBytes of largest ACL packets, 1021-byte ACL payloads, 7-byte
// events, and a mix like a busy link's, each cut at random read sizes.
std::vector<BenchStream> MakeBenchStreams(std::size_t totalBytes);

#endif  // BENCH_REASSEMBLY_BENCH_STREAMS_H
