// A controller reached directly over its H4 byte stream (btvirt's Unix
// socket), without the transport: the peer is the far end of the link and
// has no card. Reads are cut into whole packets here; every wait is bounded.
#ifndef HCI_PEER_H4_SOCKET_H
#define HCI_PEER_H4_SOCKET_H

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hci_codec.h"

class H4Socket {
  public:
    H4Socket() = default;
    ~H4Socket();
    H4Socket(const H4Socket&) = delete;
    H4Socket& operator=(const H4Socket&) = delete;

    // False, with why set, when the socket does not connect.
    bool Connect(const std::string& path, std::string* why);

    // Signals left unblocked while Receive waits (the caller keeps them
    // blocked otherwise), so that one arriving at any moment interrupts the
    // wait instead of slipping in between a check and the wait.
    void SetWaitSignalMask(const sigset_t& mask) {
        waitMask_ = mask;
        haveWaitMask_ = true;
    }

    // Sends every byte of the frame; false, with why set, if the stream fails.
    bool Send(const hci::Frame& frame, std::string* why);

    enum class Result { Packet, TimedOut, Interrupted, Closed, Failed };
    // The next whole packet (event or ACL data), waiting at most until
    // deadline. Interrupted when a signal arrived while waiting; Failed, with
    // why set, on a stream error or bytes that begin no packet a controller
    // sends.
    Result Receive(std::chrono::steady_clock::time_point deadline, hci::Frame* packet,
                   std::string* why);

  private:
    // Takes one whole packet off the front of what was read, if there is one.
    Result TakePacket(hci::Frame* packet, std::string* why);

    int fd_ = -1;
    sigset_t waitMask_{};
    bool haveWaitMask_ = false;
    std::vector<uint8_t> pending_;
};

#endif  // HCI_PEER_H4_SOCKET_H
