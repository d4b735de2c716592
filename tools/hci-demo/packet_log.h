// Every packet that crosses the transport goes through here once: into the
// trace, into the capture (when there is one) and into the totals.
#ifndef HCI_DEMO_PACKET_LOG_H
#define HCI_DEMO_PACKET_LOG_H

#include "btsnoop_writer.h"
#include "host_link.h"
#include "trace_printer.h"

class PacketLog {
  public:
    // capture may be null: no capture was asked for.
    PacketLog(TracePrinter& trace, BtsnoopWriter* capture) : trace_(trace), capture_(capture) {}

    void Sent(const hci::Frame& frame, SteadyTime at, int64_t unixMicroseconds);
    void Received(const ReceivedPacket& packet);

    // True once a capture record could not be written.
    bool CaptureFailed() const { return captureFailed_; }
    const TrafficTotals& SentTotals() const { return sent_; }
    const TrafficTotals& ReceivedTotals() const { return received_; }

  private:
    void Capture(Direction direction, const hci::Frame& frame, int64_t unixMicroseconds);

    TracePrinter& trace_;
    BtsnoopWriter* capture_;
    bool captureFailed_ = false;
    TrafficTotals sent_;
    TrafficTotals received_;
};

#endif  // HCI_DEMO_PACKET_LOG_H
