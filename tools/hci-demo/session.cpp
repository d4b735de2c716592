/*
 * Drives one HCI session from reset to disconnect on the caller's thread. Each step of Run leaves
 * state for the next: Initialise the buffer sizes and local address, Discover the peer, Connect
 * the handle, and Exchange then sends payloads and checks their echoes. Packets leave through Send
 * and arrive through Next, which also log them. Commands and events are waited for in Await, which
 * offers a packet to the step's own matcher first and passes what it does not claim to Background,
 * where buffer credits and a dropped link are handled.
 */
#include "session.h"

#include "crc32.h"
#include "hci_describe.h"
#include "text_format.h"

namespace {

using std::chrono::milliseconds;

constexpr uint8_t PAGE_SCAN_ONLY = 0x02;
// The time a controller may spend paging before Connection Complete.
constexpr milliseconds PAGE_TIMEOUT{5120};

// The low byte comes first: 0x03 0x0c gives 0x03 | 0x0c00 = 0x0c03. The caller must have two bytes
// to read.
uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

using hci::Format;

// Skips the H4 indicator in byte 0, so the frame must hold at least three bytes.
uint16_t CommandOpcode(const hci::Frame& command) { return Le16(command.data() + 1); }

// False when the packet does not parse as an event. The matchers then answer No, and Background
// sorts ACL data from malformed packets.
bool AsEvent(const ReceivedPacket& packet, hci::Event* event) {
    return hci::ParseEvent(packet.frame.data(), packet.frame.size(), event);
}

}  // namespace

Session::Session(HostLink& link, PacketLog& log, TracePrinter& trace, const SessionOptions& options)
    : link_(link), log_(log), trace_(trace), options_(options) {
    summary_.rounds = options.rounds;
}

// The first failure skips the remaining steps and is the one returned. Only the disconnect still
// runs after a failure.
Outcome Session::Run() {
    Outcome outcome = Initialise();
    if (outcome.Succeeded()) {
        outcome = Discover();
    }
    if (outcome.Succeeded()) {
        outcome = Connect();
    }
    if (outcome.Succeeded()) {
        outcome = Exchange();
    }
    // Background clears connected_ when the link drops, so no Disconnect is sent for a handle that
    // is already gone.
    if (connected_) {
        // Leave the peer as we found it, also after a failed exchange, whose
        // echoes may still be on their way.
        draining_ = !outcome.Succeeded();
        const Outcome disconnected = Disconnect();
        // An earlier failure is kept, so that a disconnect that fails in its wake does not hide
        // the cause.
        if (outcome.Succeeded()) {
            outcome = disconnected;
        }
    }
    return outcome;
}

Outcome Session::Send(const hci::Frame& frame) {
    // The clocks are read before the frame is handed over. Read afterwards, they could give a
    // command a later time than its own answer.
    const SteadyTime at = std::chrono::steady_clock::now();
    const int64_t unixMicroseconds = UnixMicrosecondsNow();
    if (!link_.Send(frame)) {
        return Outcome::Fail(EXIT_TRANSPORT_FAILED,
                             Format("SendDataToInt did not take the whole %zu-byte frame: %s",
                                    frame.size(), hci::DescribePacket(frame).c_str()));
    }
    // Only a frame taken whole is logged, so a failed send is missing from the trace, the capture
    // and the totals.
    log_.Sent(frame, at, unixMicroseconds);
    return Outcome::Ok();
}

// Takes one packet off the link and logs it. A timeout sets timedOut and also returns a failure,
// so a caller that merely polls, as Exchange does, must look at timedOut before it trusts the
// outcome.
Outcome Session::Next(SteadyTime deadline, const std::string& awaiting, ReceivedPacket* packet,
                      bool* timedOut) {
    *timedOut = false;
    if (!link_.Receive(deadline, packet)) {
        *timedOut = true;
        return Outcome::Fail(
            EXIT_CONTROLLER_SILENT,
            "no " + awaiting +
                Format(" within %lld ms", static_cast<long long>(options_.eventTimeout.count())));
    }
    // Logged before the device check, so that a packet for another device still shows in the
    // trace.
    log_.Received(*packet);
    if (packet->device != link_.Device()) {
        return Outcome::Fail(
            EXIT_TRANSPORT_FAILED,
            Format("a packet was handed over for device %lld, the port is %lld",
                   static_cast<long long>(packet->device), static_cast<long long>(link_.Device())));
    }
    return Outcome::Ok();
}

// Waits until match claims a packet or reports a failure. Done returns success, Failed returns
// what the matcher wrote to outcome, and No hands the packet to Background, whose failure also
// ends the wait.
Outcome Session::Await(const std::string& awaiting, milliseconds limit, const Matcher& match) {
    // One deadline covers the whole wait, so unrelated packets do not extend it. With a limit of
    // 5000 ms and such a packet after 4000 ms, 1000 ms are left.
    const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ReceivedPacket packet;
        bool timedOut = false;
        Outcome outcome = Next(deadline, awaiting, &packet, &timedOut);
        if (!outcome.Succeeded()) {
            if (timedOut) {
                // Next words its message with the event timeout. The limit here can be longer, so
                // the text is written again with the time really waited.
                outcome.message = "no " + awaiting +
                                  Format(" within %lld ms", static_cast<long long>(limit.count()));
            }
            return outcome;
        }
        switch (match(packet, &outcome)) {
            case Match::Done:
                return Outcome::Ok();
            case Match::Failed:
                return outcome;
            case Match::No:
                // Unclaimed packets cannot just be dropped, since they may release buffers or
                // report that the link is gone.
                outcome = Background(packet);
                if (!outcome.Succeeded()) {
                    return outcome;
                }
                break;
        }
    }
}

// Runs a command that is answered by Command Complete. Success and the tolerated status both count
// as done in that event, and returned, if not null, receives the return parameters.
Outcome Session::RunCommand(const hci::Frame& command, std::vector<uint8_t>* returned,
                            uint8_t tolerated) {
    const uint16_t opcode = CommandOpcode(command);
    Outcome outcome = Send(command);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    const std::string name = hci::DescribeOpcode(opcode);
    return Await(
        "Command Complete for " + name, options_.eventTimeout,
        [&](const ReceivedPacket& packet, Outcome* failure) {
            hci::Event event;
            hci::CommandComplete complete;
            hci::CommandStatus status;
            if (!AsEvent(packet, &event)) {
                return Match::No;
            }
            // Some controllers refuse a command with a Command Status.
            if (hci::ParseCommandStatus(event, &status) && status.opcode == opcode &&
                status.status != hci::STATUS_SUCCESS) {
                *failure = Outcome::Fail(EXIT_COMMAND_FAILED,
                                         name + " failed: " + hci::DescribeStatus(status.status));
                return Match::Failed;
            }
            // A Command Status that reports success also gets this far. It is not the answer
            // awaited, so the wait goes on.
            if (!hci::ParseCommandComplete(event, &complete) || complete.opcode != opcode) {
                return Match::No;
            }
            uint8_t result = 0;
            if (!hci::ReturnedStatus(complete, &result)) {
                *failure = Outcome::Fail(EXIT_PROTOCOL_ERROR,
                                         "Command Complete for " + name + " carries no status");
                return Match::Failed;
            }
            if (result != hci::STATUS_SUCCESS && result != tolerated) {
                *failure = Outcome::Fail(EXIT_COMMAND_FAILED,
                                         name + " failed: " + hci::DescribeStatus(result));
                return Match::Failed;
            }
            if (returned != nullptr) {
                // Copied because CommandComplete holds just a pointer and a length, while the
                // packet and the parsed event are gone once Await returns.
                returned->assign(complete.returned, complete.returned + complete.returnedLength);
            }
            return Match::Done;
        });
}

// Runs a command that is answered by Command Status and finishes later with an event of its own,
// as inquiry, connection and disconnection do. Success here means only that the controller
// accepted it; the caller awaits the final event separately.
Outcome Session::StartCommand(const hci::Frame& command) {
    const uint16_t opcode = CommandOpcode(command);
    Outcome outcome = Send(command);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    const std::string name = hci::DescribeOpcode(opcode);
    return Await("Command Status for " + name, options_.eventTimeout,
                 [&](const ReceivedPacket& packet, Outcome* failure) {
                     hci::Event event;
                     hci::CommandStatus status;
                     if (!AsEvent(packet, &event) || !hci::ParseCommandStatus(event, &status) ||
                         status.opcode != opcode) {
                         // The status of another command is left to Background, which ignores it.
                         return Match::No;
                     }
                     if (status.status != hci::STATUS_SUCCESS) {
                         *failure =
                             Outcome::Fail(EXIT_COMMAND_FAILED,
                                           name + " failed: " + hci::DescribeStatus(status.status));
                         return Match::Failed;
                     }
                     return Match::Done;
                 });
}

// Handles packets that the current step did not claim. Success means keep waiting, and a failure
// ends the step that was waiting.
Outcome Session::Background(const ReceivedPacket& packet) {
    const hci::Frame& frame = packet.frame;
    // ACL data is picked out before the event parse, which would report it as malformed. The test
    // for empty guards frame[0]; an empty frame goes on to the malformed case.
    if (!frame.empty() && frame[0] == hci::H4_ACL.indicator) {
        // After a failed exchange, late echoes are expected during the disconnect and are dropped
        // unchecked.
        if (draining_) {
            return Outcome::Ok();
        }
        return Outcome::Fail(EXIT_DATA_MISMATCH, "ACL data arrived outside the exchange: " +
                                                     hci::DescribePacket(frame));
    }
    hci::Event event;
    if (!AsEvent(packet, &event)) {
        return Outcome::Fail(EXIT_PROTOCOL_ERROR,
                             "malformed packet from the controller: " + hci::DescribePacket(frame));
    }
    switch (event.code) {
        case hci::EVT_NUMBER_OF_COMPLETED_PACKETS: {
            std::vector<hci::CompletedPackets> entries;
            if (!hci::ParseNumberOfCompletedPackets(event, &entries)) {
                return Outcome::Fail(EXIT_PROTOCOL_ERROR, "malformed Number of Completed Packets");
            }
            for (const hci::CompletedPackets& entry : entries) {
                // Completions for another handle, or from before the connection, say nothing about
                // this link's buffers.
                if (!connected_ || entry.handle != handle_) {
                    continue;
                }
                // Tested before the subtraction so that the count cannot pass below zero. With 2
                // pending, a count of 3 fails here, while a count of 1 leaves 1.
                if (entry.count > outstanding_) {
                    return Outcome::Fail(
                        EXIT_PROTOCOL_ERROR,
                        Format("the controller completed %u packets on handle %u, %u were pending",
                               entry.count, entry.handle, outstanding_));
                }
                outstanding_ -= entry.count;
            }
            return Outcome::Ok();
        }
        case hci::EVT_DISCONNECTION_COMPLETE: {
            hci::DisconnectionComplete disconnected;
            if (hci::ParseDisconnectionComplete(event, &disconnected) && connected_ &&
                disconnected.handle == handle_ && disconnected.status == hci::STATUS_SUCCESS) {
                // Cleared before the failure is returned, so that Run skips its own Disconnect. A
                // disconnection that was asked for is claimed by the matcher in Disconnect and
                // does not get here.
                connected_ = false;
                return Outcome::Fail(EXIT_PROTOCOL_ERROR,
                                     "the link to " + hci::ToString(peer_) +
                                         " dropped: " + hci::DescribeStatus(disconnected.reason));
            }
            return Outcome::Ok();
        }
        case hci::EVT_HARDWARE_ERROR:
            return Outcome::Fail(EXIT_PROTOCOL_ERROR, "the controller reported a hardware error: " +
                                                          hci::DescribePacket(frame));
        case hci::EVT_INQUIRY_COMPLETE:
            inquiryComplete_ = true;
            return Outcome::Ok();
        default:
            // Anything else (late inquiry results, mode changes, ...) is only traced.
            return Outcome::Ok();
    }
}

// Resets the controller before reading anything from it, then keeps what the later steps need: the
// local address for Discover and the ACL buffer size and count for Exchange.
Outcome Session::Initialise() {
    Outcome outcome = RunCommand(hci::Command(hci::OP_RESET));
    if (!outcome.Succeeded()) {
        return outcome;
    }

    std::vector<uint8_t> returned;
    outcome = RunCommand(hci::Command(hci::OP_READ_LOCAL_VERSION), &returned);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    // The parsers take a CommandComplete, so the copied bytes are wrapped in one again. It points
    // into returned and has to be parsed before the next command refills that vector.
    hci::CommandComplete complete{1, hci::OP_READ_LOCAL_VERSION, returned.data(), returned.size()};
    hci::LocalVersion version;
    if (!hci::ParseLocalVersion(complete, &version)) {
        return Outcome::Fail(EXIT_PROTOCOL_ERROR,
                             "malformed Read Local Version Information result");
    }

    outcome = RunCommand(hci::Command(hci::OP_READ_BD_ADDR), &returned);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    complete = {1, hci::OP_READ_BD_ADDR, returned.data(), returned.size()};
    // Kept as a member so that Discover can leave out this controller's own address.
    if (!hci::ParseBdAddrReturn(complete, &localAddress_)) {
        return Outcome::Fail(EXIT_PROTOCOL_ERROR, "malformed Read BD ADDR result");
    }

    outcome = RunCommand(hci::Command(hci::OP_READ_BUFFER_SIZE), &returned);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    complete = {1, hci::OP_READ_BUFFER_SIZE, returned.data(), returned.size()};
    hci::BufferSize buffers;
    if (!hci::ParseBufferSize(complete, &buffers)) {
        return Outcome::Fail(EXIT_PROTOCOL_ERROR, "malformed Read Buffer Size result");
    }
    // With no buffers Exchange could not send a single packet, and with a size of 0 it could send
    // only empty ones.
    if (buffers.aclMtu == 0 || buffers.aclPackets == 0) {
        return Outcome::Fail(EXIT_PROTOCOL_ERROR,
                             Format("the controller takes no ACL data (%u buffers of %u bytes)",
                                    buffers.aclPackets, buffers.aclMtu));
    }
    summary_.aclMtu = buffers.aclMtu;
    summary_.aclPackets = buffers.aclPackets;
    trace_.Note(
        Format("controller %s: HCI version 0x%02x, manufacturer %u, ACL %u buffers of %u "
               "bytes",
               hci::ToString(localAddress_).c_str(), version.hciVersion, version.manufacturer,
               buffers.aclPackets, buffers.aclMtu));

    // Comes last, so page scan is switched on only after the controller has shown that it can
    // carry ACL data.
    return RunCommand(hci::WriteScanEnableCommand(PAGE_SCAN_ONLY));
}

// Runs an inquiry until a fitting address turns up, stores it in peer_ and then cancels the
// inquiry, so that Connect starts without one in progress.
Outcome Session::Discover() {
    trace_.Note(options_.havePeer ? "looking for " + hci::ToString(options_.peer)
                                  : std::string("looking for a peer"));
    Outcome outcome = StartCommand(hci::InquiryCommand(options_.inquiryLength, 0));
    if (!outcome.Succeeded()) {
        return outcome;
    }
    inquiryComplete_ = false;
    bool found = false;
    std::vector<std::string> others;
    // One unit of inquiry length is 1.28 s. A length of 4 gives 5120 ms, and with an event timeout
    // of 5000 ms the wait below ends after 10120 ms at the latest.
    const milliseconds inquiryTime{options_.inquiryLength * 1280};
    outcome = Await(
        "Inquiry Result", inquiryTime + options_.eventTimeout,
        [&](const ReceivedPacket& packet, Outcome* failure) {
            hci::Event event;
            std::vector<hci::BdAddr> addresses;
            if (!AsEvent(packet, &event)) {
                return Match::No;
            }
            // A match would have ended the wait already, so the end of the inquiry means the peer
            // was not found. The message lists the other addresses seen, to help with a mistyped
            // --peer.
            if (event.code == hci::EVT_INQUIRY_COMPLETE) {
                inquiryComplete_ = true;
                std::string seen;
                for (const std::string& other : others) {
                    seen += (seen.empty() ? "" : ", ") + other;
                }
                *failure = Outcome::Fail(
                    EXIT_PEER_NOT_FOUND,
                    (options_.havePeer ? "the inquiry did not find " + hci::ToString(options_.peer)
                                       : std::string("the inquiry found no device")) +
                        (seen.empty() ? "" : " (found " + seen + ")"));
                return Match::Failed;
            }
            if (!hci::ParseInquiryAddresses(event, &addresses)) {
                return Match::No;
            }
            for (const hci::BdAddr& address : addresses) {
                // Without this the controller could pick itself as the peer when no address was
                // asked for.
                if (address == localAddress_) {
                    continue;
                }
                if (!options_.havePeer || address == options_.peer) {
                    peer_ = address;
                    found = true;
                } else {
                    others.push_back(hci::ToString(address));
                }
            }
            return found ? Match::Done : Match::No;
        });
    if (!outcome.Succeeded()) {
        return outcome;
    }
    trace_.Note("found " + hci::ToString(peer_) + ", cancelling the inquiry");
    // The inquiry may end on its own just before the cancel reaches it; the
    // controller then refuses the cancel, which is no fault.
    outcome = RunCommand(hci::Command(hci::OP_INQUIRY_CANCEL), nullptr, 0x0c);
    if (!outcome.Succeeded()) {
        return outcome;
    }
    return Outcome::Ok();
}

// Opens the link to peer_ and records its handle, which the exchange and the disconnect both use.
Outcome Session::Connect() {
    Outcome outcome = StartCommand(hci::CreateConnectionCommand(peer_));
    if (!outcome.Succeeded()) {
        return outcome;
    }
    const std::string name = hci::ToString(peer_);
    // The controller may use its whole paging time before it reports, so that time is added to the
    // usual timeout.
    outcome = Await(
        "Connect Complete from " + name, PAGE_TIMEOUT + options_.eventTimeout,
        [&](const ReceivedPacket& packet, Outcome* failure) {
            hci::Event event;
            hci::ConnectionComplete complete;
            // A completion for another address is not claimed, so its handle cannot replace the
            // one wanted here.
            if (!AsEvent(packet, &event) || !hci::ParseConnectionComplete(event, &complete) ||
                complete.peer != peer_) {
                return Match::No;
            }
            if (complete.status != hci::STATUS_SUCCESS) {
                *failure = Outcome::Fail(EXIT_COMMAND_FAILED,
                                         "Create Connection to " + name +
                                             " failed: " + hci::DescribeStatus(complete.status));
                return Match::Failed;
            }
            handle_ = complete.handle;
            return Match::Done;
        });
    if (!outcome.Succeeded()) {
        return outcome;
    }
    // Set only after the wait has succeeded. If the connection fails it stays false, and Run sends
    // no Disconnect.
    connected_ = true;
    // A new link starts with none of the controller's buffers in use.
    outstanding_ = 0;
    trace_.Note(Format("connected to %s, handle %u", name.c_str(), handle_));
    return Outcome::Ok();
}

// Sends one payload and notes what its echo must look like. The sequence number and size determine
// the payload, and CheckEcho later takes the expectations from inFlight_ in the same order.
Outcome Session::SendEcho(uint64_t sequence, std::size_t size) {
    EchoPayload payload = MakeEchoPayload(sequence, size);
    Outcome outcome =
        Send(hci::AclFrame(handle_, payload.boundary, payload.bytes.data(), payload.bytes.size()));
    if (!outcome.Succeeded()) {
        return outcome;
    }
    // Counted only after the send succeeded, so the pending count and the totals match what the
    // transport took.
    ++outstanding_;
    ++summary_.aclSentPackets;
    summary_.aclSentBytes += size;
    // Runs over the payloads in the order sent. CheckEcho builds echoedCrc over intact echoes in
    // the order received, so the two cover the same bytes when every echo is intact.
    summary_.sentCrc = Crc32(summary_.sentCrc, payload.bytes.data(), payload.bytes.size());
    // The move comes last because the checksum above still reads the bytes.
    inFlight_.push_back(std::move(payload));
    return Outcome::Ok();
}

// Compares an ACL packet with the oldest payload not yet echoed. A wrong handle, an unexpected
// packet or a wrong size ends the exchange, while wrong content is only counted, since the order
// of the echoes is still known.
Outcome Session::CheckEcho(const hci::AclPacket& packet) {
    if (packet.handle != handle_) {
        return Outcome::Fail(
            EXIT_DATA_MISMATCH,
            Format("ACL data arrived on handle %u, the link is %u", packet.handle, handle_));
    }
    if (inFlight_.empty()) {
        return Outcome::Fail(
            EXIT_DATA_MISMATCH,
            Format("a %zu-byte ACL packet came back that was never sent", packet.length));
    }
    const EchoPayload& expected = inFlight_.front();
    // The number of echoes already judged, counted from 0: after 10 intact and 1 corrupt, this one
    // is #11.
    const uint64_t index = summary_.aclEchoedPackets + summary_.corrupt;
    // Neighbouring payloads differ in size, so a lost packet shows here: if the 5-byte echo is
    // missing, 6 bytes arrive where 5 are expected. The echoes can no longer be paired after that,
    // so all those in flight are counted as lost.
    if (packet.length != expected.bytes.size()) {
        summary_.lost = inFlight_.size();
        return Outcome::Fail(
            EXIT_DATA_MISMATCH,
            Format("echo #%llu: expected %zu bytes, got %zu (a packet was lost or reordered)",
                   static_cast<unsigned long long>(index), expected.bytes.size(), packet.length));
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < packet.length; ++i) {
        // The comparison adds 1 for each byte that differs. The lengths are known to be equal
        // here, so both reads stay in range.
        differing += packet.payload[i] != expected.bytes[i];
    }
    // Matching bytes are not enough: an echo whose boundary flags changed is corrupt too.
    if (differing > 0 || packet.boundary != expected.boundary) {
        ++summary_.corrupt;
        trace_.Note(
            Format("echo #%llu (%zu bytes) is corrupt: %zu bytes differ, flags 0x%x for 0x%x",
                   static_cast<unsigned long long>(index), packet.length, differing,
                   packet.boundary, expected.boundary));
    } else {
        ++summary_.aclEchoedPackets;
        summary_.aclEchoedBytes += packet.length;
        summary_.echoedCrc = Crc32(summary_.echoedCrc, packet.payload, packet.length);
    }
    // Removed last because expected refers to this element. A corrupt echo is removed as well, so
    // the next one is compared with its own payload.
    inFlight_.pop_front();
    return Outcome::Ok();
}

// Sends every payload size from 0 to the controller's largest, once per round, while checking
// echoes as they arrive. One loop does both on a single thread, receiving when it can and sending
// when nothing is waiting.
Outcome Session::Exchange() {
    // Both ends of the range count, so a largest size of 1021 gives 1022 sizes, and 2 rounds make
    // 2044 packets. The sum is done in 64 bits, so adding 1 cannot wrap.
    const uint64_t sizes = uint64_t{summary_.aclMtu} + 1;
    const uint64_t total = sizes * options_.rounds;
    trace_.Note(Format("sending %llu ACL packets of 0..%u bytes to %s, which echoes them",
                       static_cast<unsigned long long>(total), summary_.aclMtu,
                       hci::ToString(peer_).c_str()));
    const SteadyTime start = std::chrono::steady_clock::now();
    uint64_t next = 0;
    // Ends when every packet has been answered, intact or corrupt, and not when the last one has
    // been sent.
    while (summary_.aclEchoedPackets + summary_.corrupt < total) {
        // Take in what has already arrived before sending more, so that the
        // trace and the capture keep the order of the wire. Send while the
        // controller has a free buffer, as Read Buffer Size and Number of
        // Completed Packets allow; otherwise wait for it to answer.
        const bool maySend = next < total && outstanding_ < summary_.aclPackets;
        const SteadyTime now = std::chrono::steady_clock::now();
        ReceivedPacket packet;
        bool timedOut = false;
        // With nothing in flight, the loop can still be waiting for the controller to free its
        // buffers, so a timeout message names that event.
        const std::string awaiting = inFlight_.empty() ? "Number of Completed Packets" : "ACL echo";
        // When a send is possible the deadline is now, which turns the wait into a poll.
        Outcome outcome =
            Next(maySend ? now : now + options_.eventTimeout, awaiting, &packet, &timedOut);
        // An empty poll is no failure but the signal to send. The size wraps with each round: with
        // 1022 sizes, packet 1021 carries 1021 bytes and packet 1022 carries 0 again.
        if (timedOut && maySend) {
            outcome = SendEcho(next, static_cast<std::size_t>(next % sizes));
            if (!outcome.Succeeded()) {
                return outcome;
            }
            ++next;
            continue;
        }
        if (!outcome.Succeeded()) {
            // Silence while echoes are due means lost data, so the result changes from controller
            // silent to data mismatch.
            if (timedOut && !inFlight_.empty()) {
                summary_.lost = inFlight_.size();
                return Outcome::Fail(
                    EXIT_DATA_MISMATCH,
                    Format("%zu ACL packets sent were not echoed within %lld ms (first: %zu bytes)",
                           inFlight_.size(), static_cast<long long>(options_.eventTimeout.count()),
                           inFlight_.front().bytes.size()));
            }
            return outcome;
        }
        hci::AclPacket acl;
        if (hci::ParseAcl(packet.frame.data(), packet.frame.size(), &acl)) {
            outcome = CheckEcho(acl);
            trace_.Progress(summary_.aclEchoedPackets + summary_.corrupt, total);
        } else {
            // Events go this way, among them the completions that lower outstanding_ and so allow
            // further sends.
            outcome = Background(packet);
        }
        if (!outcome.Succeeded()) {
            return outcome;
        }
    }
    // Set only when the loop runs to its end, so an exchange broken off earlier leaves no transfer
    // time.
    summary_.transferSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    trace_.EndProgress();
    // Corrupt echoes become a failure only here, so that the whole run is made and the message
    // gives their full number.
    if (summary_.corrupt > 0) {
        return Outcome::Fail(EXIT_DATA_MISMATCH,
                             Format("%llu of %llu ACL packets came back corrupt",
                                    static_cast<unsigned long long>(summary_.corrupt),
                                    static_cast<unsigned long long>(total)));
    }
    trace_.Note(
        Format("all %llu ACL packets came back intact", static_cast<unsigned long long>(total)));
    return Outcome::Ok();
}

// Asks for the link to be closed and waits for the confirmation. Both ways out clear connected_,
// also after an error, so the session does not count on the link again.
Outcome Session::Disconnect() {
    const uint16_t handle = handle_;
    Outcome outcome =
        StartCommand(hci::DisconnectCommand(handle, hci::REASON_REMOTE_USER_TERMINATED));
    if (!outcome.Succeeded()) {
        connected_ = false;
        return outcome;
    }
    // This matcher sees the event before Background does, which would take it for a dropped link.
    outcome = Await(
        "Disconnect Complete", options_.eventTimeout,
        [&](const ReceivedPacket& packet, Outcome* failure) {
            hci::Event event;
            hci::DisconnectionComplete complete;
            if (!AsEvent(packet, &event) || !hci::ParseDisconnectionComplete(event, &complete) ||
                complete.handle != handle) {
                // Echoes still arriving after a failed exchange pass through here to Background,
                // where draining_ lets them be dropped.
                return Match::No;
            }
            if (complete.status != hci::STATUS_SUCCESS) {
                *failure =
                    Outcome::Fail(EXIT_COMMAND_FAILED,
                                  "Disconnect failed: " + hci::DescribeStatus(complete.status));
                return Match::Failed;
            }
            return Match::Done;
        });
    connected_ = false;
    if (outcome.Succeeded()) {
        trace_.Note("disconnected from " + hci::ToString(peer_));
    }
    return outcome;
}
