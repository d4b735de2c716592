// What a host stack does with a controller, step by step: reset it, read
// what it is, find the peer by inquiry, connect, exchange ACL data of every
// size the controller takes (the peer echoes it), disconnect. Every wait is
// bounded; the first step that fails ends the session with its Outcome.
#ifndef HCI_DEMO_SESSION_H
#define HCI_DEMO_SESSION_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "echo_payload.h"
#include "exit_codes.h"
#include "hci_codec.h"
#include "host_link.h"
#include "packet_log.h"
#include "trace_printer.h"

struct SessionOptions {
    bool havePeer = false;
    hci::BdAddr peer;  // when havePeer; otherwise the first device found
    std::chrono::milliseconds eventTimeout{5000};
    uint8_t inquiryLength = 4;  // in units of 1.28 s
    uint32_t rounds = 1;        // sweeps over every ACL payload size
};

class Session {
  public:
    Session(HostLink& link, PacketLog& log, TracePrinter& trace, const SessionOptions& options);

    Outcome Run();
    // The ACL part of the summary, filled as the session goes.
    const SessionSummary& Summary() const { return summary_; }

  private:
    // What Await's matcher makes of a packet: not the one awaited (it is
    // then handled as background traffic), the one awaited, or a failure.
    enum class Match { No, Done, Failed };
    using Matcher = std::function<Match(const ReceivedPacket&, Outcome*)>;

    Outcome Initialise();
    Outcome Discover();
    Outcome Connect();
    Outcome Exchange();
    Outcome Disconnect();

    Outcome Send(const hci::Frame& frame);
    // Next packet by deadline, logged and checked to come from our device.
    // A timeout is reported as the controller being silent about `awaiting`.
    Outcome Next(SteadyTime deadline, const std::string& awaiting, ReceivedPacket* packet,
                 bool* timedOut);
    Outcome Await(const std::string& awaiting, std::chrono::milliseconds limit,
                  const Matcher& match);
    // Sends a command and waits for its Command Complete; returned gets its
    // return parameters after the status byte when the status is success.
    Outcome RunCommand(const hci::Frame& command, std::vector<uint8_t>* returned = nullptr,
                       uint8_t tolerated = hci::STATUS_SUCCESS);
    // Sends a command answered by Command Status, and waits for a success.
    Outcome StartCommand(const hci::Frame& command);
    // Packets that arrive while something else is awaited.
    Outcome Background(const ReceivedPacket& packet);
    Outcome SendEcho(uint64_t sequence, std::size_t size);
    Outcome CheckEcho(const hci::AclPacket& packet);

    HostLink& link_;
    PacketLog& log_;
    TracePrinter& trace_;
    SessionOptions options_;
    SessionSummary summary_;

    hci::BdAddr localAddress_;
    hci::BdAddr peer_;
    uint16_t handle_ = 0;
    bool connected_ = false;
    bool inquiryComplete_ = false;
    bool draining_ = false;     // disconnecting after a failure: late echoes are no fault
    uint32_t outstanding_ = 0;  // ACL packets the controller has not completed
    std::deque<EchoPayload> inFlight_;
};

#endif  // HCI_DEMO_SESSION_H
