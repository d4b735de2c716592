/*
 * Drives a Bluetooth controller as its host and returns the ACL data it receives. Start connects
 * the socket and runs the setup commands one by one; it must succeed before Serve, because it sets
 * aclBuffers_, without which Flush sends nothing. Serve then reads packet after packet and Handle
 * passes each to Echo or HandleEvent. Echo queues a reply and HandleEvent frees buffer credit, and
 * both call Flush, which works on the shared echoes_ and outstanding_. Failures travel up as a
 * PeerExit with the reason in *why.
 */
#include "peer.h"

#include <cstdio>

#include "crc32.h"
#include "hci_describe.h"

namespace {

// Bit 0 turns on inquiry scan (can be found) and bit 1 page scan (can be connected to).
constexpr uint8_t INQUIRY_AND_PAGE_SCAN = 0x03;

using Clock = std::chrono::steady_clock;

// HCI numbers are little-endian: the bytes 03 0c give 0x0c03. The caller must have two readable
// bytes.
uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

// The options are copied, but stop is kept by reference and must outlive the peer.
Peer::Peer(const PeerOptions& options, const volatile sig_atomic_t& stop, const sigset_t& waitMask)
    : options_(options), stop_(stop) {
    socket_.SetWaitSignalMask(waitMask);
}

void Peer::Trace(char direction, const hci::Frame& frame) const {
    if (options_.verbose) {
        std::printf("peer %c %s\n", direction, hci::DescribePacket(frame).c_str());
        std::fflush(stdout);
    }
}

// Waits until deadline at the latest. Only a closed connection gets its text here; for a timeout
// or an interruption the caller writes the reason, as it knows what was awaited.
H4Socket::Result Peer::Receive(Clock::time_point deadline, hci::Frame* packet, std::string* why) {
    const H4Socket::Result result = socket_.Receive(deadline, packet, why);
    if (result == H4Socket::Result::Packet) {
        Trace('>', *packet);
    } else if (result == H4Socket::Result::Closed) {
        *why = "the controller closed the connection";
    }
    return result;
}

PeerExit Peer::Send(const hci::Frame& frame, std::string* why) {
    Trace('<', frame);
    return socket_.Send(frame, why) ? PEER_OK : PEER_PROTOCOL;
}

// Sends one command and blocks until its own Command Complete arrives. It suits only commands
// answered that way, and only setup, since other packets are dropped meanwhile. returned may be
// null when only the status matters.
PeerExit Peer::RunCommand(const hci::Frame& command, std::vector<uint8_t>* returned,
                          std::string* why) {
    // Byte 0 of the frame is the H4 packet indicator, so the opcode starts at byte 1.
    const uint16_t opcode = Le16(command.data() + 1);
    const std::string name = hci::DescribeOpcode(opcode);
    PeerExit sent = Send(command, why);
    if (sent != PEER_OK) {
        return sent;
    }
    // Set once for the whole wait, so unrelated packets and interruptions do not extend it.
    const Clock::time_point deadline = Clock::now() + options_.commandTimeout;
    for (;;) {
        hci::Frame packet;
        switch (Receive(deadline, &packet, why)) {
            case H4Socket::Result::Packet:
                break;
            case H4Socket::Result::TimedOut:
                *why = "no Command Complete for " + name + " within " +
                       std::to_string(options_.commandTimeout.count()) + " ms";
                return PEER_SILENT;
            case H4Socket::Result::Interrupted:
                // An interruption without the stop flag resumes the wait with the same deadline.
                if (stop_) {
                    *why = "stopped while waiting for " + name;
                    return PEER_SILENT;
                }
                continue;
            case H4Socket::Result::Closed:
            case H4Socket::Result::Failed:
                return PEER_PROTOCOL;
        }
        hci::Event event;
        hci::CommandComplete complete;
        uint8_t status = 0;
        // The opcode must match too, or the answer to another command would be taken for this one.
        if (!hci::ParseEvent(packet.data(), packet.size(), &event) ||
            !hci::ParseCommandComplete(event, &complete) || complete.opcode != opcode) {
            continue;  // nothing else is expected before the host is ready
        }
        if (!hci::ReturnedStatus(complete, &status) || status != hci::STATUS_SUCCESS) {
            *why = name + " failed: " + hci::DescribeStatus(status);
            return PEER_COMMAND_FAILED;
        }
        if (returned != nullptr) {
            // Copied out because packet lives only for this pass of the loop.
            returned->assign(complete.returned, complete.returned + complete.returnedLength);
        }
        return PEER_OK;
    }
}

// Each step runs only if the one before it succeeded, so result and *why describe the first
// failure.
PeerExit Peer::Start(std::string* why) {
    if (!socket_.Connect(options_.socketPath, why)) {
        return PEER_NO_CONTROLLER;
    }
    std::vector<uint8_t> returned;
    PeerExit result = RunCommand(hci::Command(hci::OP_RESET), nullptr, why);
    if (result == PEER_OK) {
        result = RunCommand(hci::Command(hci::OP_READ_BD_ADDR), &returned, why);
    }
    if (result == PEER_OK) {
        // The parsers take a CommandComplete, so one is rebuilt around the copied bytes; returned
        // must stay unchanged while it is in use.
        const hci::CommandComplete complete{1, hci::OP_READ_BD_ADDR, returned.data(),
                                            returned.size()};
        if (!hci::ParseBdAddrReturn(complete, &address_)) {
            *why = "malformed Read BD ADDR result";
            return PEER_PROTOCOL;
        }
        result = RunCommand(hci::Command(hci::OP_READ_BUFFER_SIZE), &returned, why);
    }
    if (result == PEER_OK) {
        const hci::CommandComplete complete{1, hci::OP_READ_BUFFER_SIZE, returned.data(),
                                            returned.size()};
        hci::BufferSize buffers;
        // With zero buffers Flush could never send, and echoes would pile up without end.
        if (!hci::ParseBufferSize(complete, &buffers) || buffers.aclPackets == 0) {
            *why = "the controller reports no ACL buffers";
            return PEER_PROTOCOL;
        }
        aclBuffers_ = buffers.aclPackets;
        // Scanning comes last, so that the address and buffer count are known before a remote
        // device can connect.
        result = RunCommand(hci::WriteScanEnableCommand(INQUIRY_AND_PAGE_SCAN), nullptr, why);
    }
    if (result == PEER_OK) {
        // Printed and flushed at once, so that a program reading through a pipe can wait for this
        // line.
        std::printf("hci-peer: ready %s\n", hci::ToString(address_).c_str());
        std::fflush(stdout);
    }
    return result;
}

// Sends in arrival order until the credit is used up. With 8 buffers and 8 packets outstanding the
// rest waits for a Number Of Completed Packets event, which calls this again.
PeerExit Peer::Flush(std::string* why) {
    while (!echoes_.empty() && outstanding_ < aclBuffers_) {
        const PeerExit sent = Send(echoes_.front(), why);
        if (sent != PEER_OK) {
            return sent;
        }
        // Removed only after a successful send.
        echoes_.pop_front();
        ++outstanding_;
        ++totals_.echoedPackets;
    }
    return PEER_OK;
}

PeerExit Peer::Echo(const hci::AclPacket& packet, std::string* why) {
    // Only handles from a successful Connection Complete are in links_, so data before it or after
    // the disconnection is a protocol error.
    if (links_.count(packet.handle) == 0) {
        *why = "ACL data on handle " + std::to_string(packet.handle) + ", which is no link";
        return PEER_PROTOCOL;
    }
    ++totals_.receivedPackets;
    totals_.receivedBytes += packet.length;
    // The running CRC is fed back in, so it covers all payloads as one stream, and it is taken
    // before any corruption of the echo.
    totals_.receivedCrc = Crc32(totals_.receivedCrc, packet.payload, packet.length);
    hci::Frame echo = hci::AclFrame(packet.handle, packet.boundary, packet.payload, packet.length);
    // The packet is already counted, so the first is number 1 and the default 0 matches none. An
    // empty payload is skipped because the last byte would belong to the header.
    if (totals_.receivedPackets == options_.corruptEcho && packet.length > 0) {
        echo.back() ^= 0x01;
    }
    echoes_.push_back(std::move(echo));
    return Flush(why);
}

// A return ends a case that was handled; a break means the event did not parse and leads to the
// malformed-event error at the end.
PeerExit Peer::HandleEvent(const hci::Event& event, bool* finished, std::string* why) {
    hci::ConnectionRequest request;
    hci::ConnectionComplete connected;
    hci::DisconnectionComplete disconnected;
    hci::CommandStatus status;
    hci::CommandComplete complete;
    std::vector<hci::CompletedPackets> completed;
    uint8_t result = 0;
    switch (event.code) {
        case hci::EVT_CONNECTION_REQUEST:
            if (!hci::ParseConnectionRequest(event, &request)) {
                break;
            }
            // Does not wait for the answer: the Command Status and Connection Complete come back
            // through Serve as later events.
            return Send(hci::AcceptConnectionCommand(request.peer), why);
        case hci::EVT_CONNECTION_COMPLETE:
            if (!hci::ParseConnectionComplete(event, &connected)) {
                break;
            }
            // A failed connection attempt is ignored, and the peer goes on waiting for the next
            // one.
            if (connected.status == hci::STATUS_SUCCESS) {
                links_.insert(connected.handle);
                ++totals_.connections;
                std::printf("hci-peer: connected to %s, handle %u\n",
                            hci::ToString(connected.peer).c_str(), connected.handle);
                std::fflush(stdout);
            }
            return PEER_OK;
        case hci::EVT_DISCONNECTION_COMPLETE:
            if (!hci::ParseDisconnectionComplete(event, &disconnected)) {
                break;
            }
            // erase returns 0 for an unknown handle, so a disconnection counts only for a link
            // that was open.
            if (disconnected.status == hci::STATUS_SUCCESS &&
                links_.erase(disconnected.handle) > 0) {
                // The controller drops what was queued for the link.
                echoes_.clear();
                outstanding_ = 0;
                std::printf("hci-peer: handle %u disconnected: %s\n", disconnected.handle,
                            hci::DescribeStatus(disconnected.reason).c_str());
                std::fflush(stdout);
                *finished = options_.once;
            }
            return PEER_OK;
        case hci::EVT_NUMBER_OF_COMPLETED_PACKETS:
            if (!hci::ParseNumberOfCompletedPackets(event, &completed)) {
                break;
            }
            for (const hci::CompletedPackets& entry : completed) {
                if (links_.count(entry.handle) > 0) {
                    // Limited to what is outstanding, as the counter is unsigned: with 2
                    // outstanding and 3 reported it becomes 0 and does not wrap.
                    outstanding_ -= entry.count < outstanding_ ? entry.count : outstanding_;
                }
            }
            return Flush(why);
        case hci::EVT_COMMAND_STATUS:
            if (!hci::ParseCommandStatus(event, &status)) {
                break;
            }
            if (status.status != hci::STATUS_SUCCESS) {
                *why = hci::DescribeOpcode(status.opcode) +
                       " failed: " + hci::DescribeStatus(status.status);
                return PEER_COMMAND_FAILED;
            }
            return PEER_OK;
        case hci::EVT_COMMAND_COMPLETE:
            if (!hci::ParseCommandComplete(event, &complete)) {
                break;
            }
            // Commands sent while serving have no caller waiting, so their failures surface here
            // and end the peer.
            if (hci::ReturnedStatus(complete, &result) && result != hci::STATUS_SUCCESS) {
                *why = hci::DescribeOpcode(complete.opcode) +
                       " failed: " + hci::DescribeStatus(result);
                return PEER_COMMAND_FAILED;
            }
            return PEER_OK;
        default:
            return PEER_OK;
    }
    *why = "malformed event from the controller: " +
           hci::DescribePacket(event.parameters - hci::EVENT_HEADER_SIZE,
                               event.length + hci::EVENT_HEADER_SIZE);
    return PEER_PROTOCOL;
}

PeerExit Peer::Handle(const hci::Frame& packet, bool* finished, std::string* why) {
    hci::AclPacket acl;
    // ACL is tried first; a packet that parses neither as ACL nor as an event ends the peer.
    if (hci::ParseAcl(packet.data(), packet.size(), &acl)) {
        return Echo(acl, why);
    }
    hci::Event event;
    if (hci::ParseEvent(packet.data(), packet.size(), &event)) {
        return HandleEvent(event, finished, why);
    }
    *why = "malformed packet from the controller: " + hci::DescribePacket(packet);
    return PEER_PROTOCOL;
}

PeerExit Peer::Serve(std::string* why) {
    for (;;) {
        // Checked before each wait; an interrupted wait comes back here through continue. A
        // requested stop is a success.
        if (stop_) {
            return PEER_OK;
        }
        hci::Frame packet;
        // The deadline is renewed on each pass, so the limit measures silence, not total running
        // time.
        switch (Receive(Clock::now() + options_.idleLimit, &packet, why)) {
            case H4Socket::Result::Packet:
                break;
            case H4Socket::Result::TimedOut:
                *why = "nothing from the controller for " +
                       std::to_string(options_.idleLimit.count()) + " ms";
                return PEER_IDLE;
            case H4Socket::Result::Interrupted:
                continue;
            case H4Socket::Result::Closed:
            case H4Socket::Result::Failed:
                return PEER_PROTOCOL;
        }
        bool finished = false;
        const PeerExit handled = Handle(packet, &finished, why);
        // finished comes with PEER_OK, so a --once run ends as a success.
        if (handled != PEER_OK || finished) {
            return handled;
        }
    }
}
