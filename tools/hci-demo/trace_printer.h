// The readable trace: one line per packet (time, direction, what it is),
// notes between the steps, a progress line for long transfers when the
// output is a terminal, and the closing summary.
#ifndef HCI_DEMO_TRACE_PRINTER_H
#define HCI_DEMO_TRACE_PRINTER_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "btsnoop_writer.h"

struct TrafficTotals {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

struct SessionSummary {
    TrafficTotals sent;      // host to controller, every frame
    TrafficTotals received;  // controller to host, every frame
    // The ACL exchange with the peer.
    uint16_t aclMtu = 0;
    uint16_t aclPackets = 0;
    uint32_t rounds = 0;
    uint64_t aclSentPackets = 0;
    uint64_t aclSentBytes = 0;
    uint64_t aclEchoedPackets = 0;
    uint64_t aclEchoedBytes = 0;
    uint64_t lost = 0;
    uint64_t corrupt = 0;
    uint32_t sentCrc = 0;
    uint32_t echoedCrc = 0;
    double transferSeconds = 0;
    std::string capturePath;
    uint64_t capturedPackets = 0;
};

class TracePrinter {
  public:
    // showData false leaves ACL packets and their completion counts out of
    // the trace (they still reach the capture). progress draws a progress
    // line; only worth it on a terminal.
    TracePrinter(std::FILE* out, bool showData, bool progress);

    void Packet(Direction direction, const uint8_t* frame, std::size_t size,
                std::chrono::steady_clock::time_point at);
    void Note(const std::string& text);
    void Progress(uint64_t done, uint64_t total);
    void EndProgress();
    void Summary(const SessionSummary& summary);

  private:
    void ClearProgress();

    std::FILE* out_;
    bool showData_;
    bool progress_;
    bool progressShown_ = false;
    std::string lastProgress_;
    unsigned lastPercent_ = 0;
    std::chrono::steady_clock::time_point start_;
};

#endif  // HCI_DEMO_TRACE_PRINTER_H
