// One client's time on the card: the port is opened and configured when it
// connects; each frame it sends goes to SendDataToInt once; each record the
// transport delivers is written to it whole, in order (by ClientWriter, so
// a client that reads slowly holds reception up rather than the bridge
// buffering without bound). On a stream that receives without waiting the
// session thread serves both directions: before each receive from the
// client it sends what is queued for it, and it sleeps only when neither
// has had work for a little while (client_writer.h says who else sends).
// The port is closed when it leaves, sends something that is not H4, a
// write to the card falls short, a send to it fails, or the bridge stops.
#ifndef HCI_BRIDGE_CLIENT_SESSION_H
#define HCI_BRIDGE_CLIENT_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "client_stream.h"
#include "client_writer.h"
#include "h4_frame_cutter.h"
#include "hci_bridge_options.h"
#include "transport_binding.h"

struct Traffic {
    uint64_t toCardFrames = 0;
    uint64_t toCardBytes = 0;
    uint64_t toClientFrames = 0;
    uint64_t toClientBytes = 0;

    Traffic& operator+=(const Traffic& other);
};

std::string DescribeTraffic(const Traffic& traffic);

class ClientSession {
  public:
    ClientSession(const TransportEntryPoints& api, const HciBridgeOptions& options,
                  const std::atomic<bool>* stopRequested);
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Serves client until one of the ends above, then closes the port and
    // shuts the stream down (closing it is the caller's).
    // Returns the line that says why and the traffic, for the caller to log
    // once it takes new clients again.
    std::string Run(ClientStream& client, const std::string& peer);

    Traffic TrafficSoFar();
    // The client has gone or is being sent away: the session is closing the
    // port and will end without waiting for anything else.
    bool Closing() const { return closing_.load(); }

    // Called on the transport's receive thread.
    void DeliverToClient(const PacketBuffer* record);

  private:
    bool SendToCard(const uint8_t* frame, std::size_t size);
    std::string Serve();
    // What the client sent, sending what is queued for it meanwhile
    // (client_writer.h); ReceiveSome's results.
    long ReceiveBetweenSends(uint8_t* buffer, std::size_t room);

    TransportEntryPoints api_;
    const HciBridgeOptions& options_;
    const std::atomic<bool>* stopRequested_;
    ClientStream* client_ = nullptr;
    H4FrameCutter cutter_;
    std::vector<uint8_t> sendRecord_;
    std::string cardFailure_;
    ClientWriter writer_;
    std::atomic<bool> closing_{false};
    std::atomic<uint64_t> toCardFrames_{0};
    std::atomic<uint64_t> toCardBytes_{0};
};

#endif  // HCI_BRIDGE_CLIENT_SESSION_H
