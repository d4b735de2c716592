// The remote device the demo finds and connects to: a host of its own on a
// second btvirt controller. It makes itself discoverable and connectable,
// accepts every connection request, and sends every ACL packet back on the
// link it came in on, within the controller's buffer count.
#ifndef HCI_PEER_PEER_H
#define HCI_PEER_PEER_H

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "h4_socket.h"
#include "hci_codec.h"

struct PeerOptions {
    std::string socketPath = "/tmp/bt-server-bredr";
    std::chrono::milliseconds commandTimeout{5000};
    // Nothing from the controller for this long ends the peer with a failure,
    // so that a peer left behind by a failed run does not live for ever.
    std::chrono::milliseconds idleLimit{120000};
    bool once = false;  // end after the first disconnection
    bool verbose = false;
    // For tests of the demo's checks: the echo of this ACL packet (counted
    // from 1) comes back with its last payload byte flipped. 0: none.
    uint64_t corruptEcho = 0;
};

enum PeerExit : int {
    PEER_OK = 0,
    PEER_USAGE = 1,
    PEER_NO_CONTROLLER = 2,  // the socket did not connect
    PEER_SILENT = 3,         // a command got no answer in time
    PEER_COMMAND_FAILED = 4,
    PEER_IDLE = 5,      // nothing happened within the idle limit
    PEER_PROTOCOL = 9,  // malformed traffic, or the controller went away
};

struct PeerTotals {
    uint64_t receivedPackets = 0;
    uint64_t receivedBytes = 0;
    uint32_t receivedCrc = 0;  // CRC-32 over every payload received, in order
    uint64_t echoedPackets = 0;
    uint64_t connections = 0;
};

class Peer {
  public:
    // stop is set from a signal handler; waitMask is what Receive unblocks.
    Peer(const PeerOptions& options, const volatile sig_atomic_t& stop, const sigset_t& waitMask);

    // Connects and prepares the controller; prints "hci-peer: ready ADDR".
    PeerExit Start(std::string* why);
    // Serves connections until stopped, the first disconnection (once), or a
    // failure.
    PeerExit Serve(std::string* why);

    const PeerTotals& Totals() const { return totals_; }

  private:
    PeerExit RunCommand(const hci::Frame& command, std::vector<uint8_t>* returned,
                        std::string* why);
    PeerExit Handle(const hci::Frame& packet, bool* finished, std::string* why);
    PeerExit HandleEvent(const hci::Event& event, bool* finished, std::string* why);
    PeerExit Echo(const hci::AclPacket& packet, std::string* why);
    // Sends queued echoes while the controller has free buffers.
    PeerExit Flush(std::string* why);
    PeerExit Send(const hci::Frame& frame, std::string* why);
    // The next packet, traced; a closed connection is said in *why.
    H4Socket::Result Receive(std::chrono::steady_clock::time_point deadline, hci::Frame* packet,
                             std::string* why);
    void Trace(char direction, const hci::Frame& frame) const;

    PeerOptions options_;
    const volatile sig_atomic_t& stop_;
    H4Socket socket_;
    hci::BdAddr address_;
    uint16_t aclBuffers_ = 0;
    uint32_t outstanding_ = 0;
    std::set<uint16_t> links_;
    std::deque<hci::Frame> echoes_;
    PeerTotals totals_;
};

#endif  // HCI_PEER_PEER_H
