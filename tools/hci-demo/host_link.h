// The host side of the transport: the two handlers and the queue between
// them and the session. The handlers run on the transport's receive thread
// and only queue the record and signal; the session takes packets off the
// queue on its own thread, with a bound on every wait, and sends from that
// same thread. Records are released with free(), as the transport requires.
#ifndef HCI_DEMO_HOST_LINK_H
#define HCI_DEMO_HOST_LINK_H

#include <chrono>
#include <cstdint>

#include "hci_codec.h"
#include "transport_binding.h"

using SteadyTime = std::chrono::steady_clock::time_point;

struct ReceivedPacket {
    hci::Frame frame;
    // The device value the handler was called with.
    intptr_t device = 0;
    SteadyTime at;
    int64_t unixMicroseconds = 0;
};

class HostLink {
  public:
    explicit HostLink(const TransportEntryPoints& api);
    // Closes the port if it is still open.
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Registers the handlers, opens and configures the port. Returns the
    // device value OpenCommPort gave, 0 if it found no card.
    int32_t Open();
    bool IsOpen() const { return open_; }
    int32_t Device() const { return device_; }

    // Sends one complete H4 frame; false if the transport reports that fewer
    // bytes than the frame were written.
    bool Send(const hci::Frame& frame);

    // The next received packet, waiting no later than deadline; false if
    // none arrived by then.
    bool Receive(SteadyTime deadline, ReceivedPacket* packet);

    // Closes the port (never from a handler: it waits for the receive
    // thread), unregisters the handlers and frees what is still queued.
    void Close();

  private:
    TransportEntryPoints api_;
    bool open_ = false;
    int32_t device_ = 0;
    // Reused for every send; headroom before the frame, as a host stack
    // keeps for its own headers, so that the record's offset is honoured.
    PacketBuffer* sendRecord_ = nullptr;
    std::size_t sendCapacity_ = 0;
};

// Host clock helpers shared by the session and the trace.
int64_t UnixMicrosecondsNow();

#endif  // HCI_DEMO_HOST_LINK_H
