/*
 * Connects to a Unix stream socket, writes frames to it and cuts the incoming bytes into whole H4
 * packets. Connect has to succeed before Send or Receive is used. Receive alternates between
 * TakePacket, which looks for a complete packet in pending_, and a bounded wait for more bytes to
 * append there. Bytes beyond the returned packet stay in pending_ for the next call.
 */
#include "h4_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "h4_kinds.h"

namespace {

// What the peer's controller sends it: events and ACL data.
constexpr H4PacketKind RECEIVED_KINDS[] = {H4_EVENT, H4_ACL};

// Reads errno, so call it before anything else that may change it; Connect does so ahead of close.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

H4Socket::~H4Socket() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool H4Socket::Connect(const std::string& path, std::string* why) {
    sockaddr_un address{};
    // The terminating zero has to fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        *why = "socket path too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *why = ErrnoText("socket");
        return false;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = ErrnoText("cannot connect to " + path);
        close(fd_);
        // Keeps the destructor from closing the same descriptor again.
        fd_ = -1;
        return false;
    }
    return true;
}

bool H4Socket::Send(const hci::Frame& frame, std::string* why) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A stream socket may accept part of the frame, so the loop continues from sent.
        // MSG_NOSIGNAL turns a closed far end into an error return instead of a SIGPIPE.
        const ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *why = ErrnoText("sending to the controller");
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// TimedOut here means that no whole packet has been read yet; Receive takes it as a cue to wait
// for more.
H4Socket::Result H4Socket::TakePacket(hci::Frame* packet, std::string* why) {
    if (pending_.empty()) {
        return Result::TimedOut;
    }
    const H4PacketKind* kind = FindH4PacketKind(pending_[0], RECEIVED_KINDS);
    if (kind == nullptr) {
        *why = "the controller sent a byte that begins no packet: " + std::to_string(pending_[0]);
        return Result::Failed;
    }
    // The length field lies in the header, so the header must be complete before the length is
    // read.
    if (pending_.size() < kind->FrameHeaderSize()) {
        return Result::TimedOut;
    }
    // An event has three header bytes in H4, so an announced length of 4 makes a packet of 7
    // bytes.
    const std::size_t size = kind->FrameHeaderSize() + H4AnnouncedLength(*kind, pending_.data());
    if (pending_.size() < size) {
        return Result::TimedOut;
    }
    packet->assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    return Result::Packet;
}

H4Socket::Result H4Socket::Receive(std::chrono::steady_clock::time_point deadline,
                                   hci::Frame* packet, std::string* why) {
    for (;;) {
        // Looking in the buffer first means a packet already read is returned even after the
        // deadline.
        const Result taken = TakePacket(packet, why);
        if (taken != Result::TimedOut) {
            return taken;
        }
        // The cast drops fractions, so less than a millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Result::TimedOut;
        }
        pollfd ready{fd_, POLLIN, 0};
        // 2500 ms become 2 s and 500000000 ns.
        const timespec limit{static_cast<time_t>(left.count() / 1000),
                             static_cast<long>(left.count() % 1000) * 1000000L};
        // ppoll swaps the signal mask and starts waiting in one step; a null mask leaves the
        // current one in force.
        const int polled = ppoll(&ready, 1, &limit, haveWaitMask_ ? &waitMask_ : nullptr);
        if (polled < 0 && errno == EINTR) {
            return Result::Interrupted;
        }
        if (polled < 0) {
            *why = ErrnoText("waiting for the controller");
            return Result::Failed;
        }
        if (polled == 0) {
            continue;  // the deadline check above ends the wait
        }
        uint8_t bytes[4096];
        const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) {
            return Result::Interrupted;
        }
        if (n < 0) {
            *why = ErrnoText("reading from the controller");
            return Result::Failed;
        }
        // Zero bytes mean the far end closed the stream; an incomplete packet in pending_ is not
        // reported.
        if (n == 0) {
            return Result::Closed;
        }
        // One read may bring part of a packet or several, so the loop goes back to TakePacket.
        pending_.insert(pending_.end(), bytes, bytes + n);
    }
}
