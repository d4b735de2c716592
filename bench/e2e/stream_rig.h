// A socketpair with the library on one end: the stand-in's stream card
// reads it, a feeder thread writes the controller's side. The same stream
// can also be read by a plain poll()/read() loop while the port is closed,
// which is the baseline every figure here is set against.
#ifndef PCMCIA_BENCH_E2E_STREAM_RIG_H
#define PCMCIA_BENCH_E2E_STREAM_RIG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin_control.h"

struct DeliveryRun {
    bool ok = false;
    std::string why;  // when not ok
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t reads = 0;
};

class StreamRig {
  public:
    // Installs the card; false, with why set, if the socketpair or the card
    // cannot be made.
    bool SetUp(std::string* why);
    ~StreamRig();

    // Opens and configures the port, writes stream from the controller's
    // side and times until the handlers have been given `packets` packets,
    // then closes the port. Every wait is bounded.
    DeliveryRun ThroughTransport(const std::vector<uint8_t>& stream, uint64_t packets);

    // The same stream read by a plain poll()/read() loop of 9216-byte reads
    // on the card's end of the socketpair, with the port closed.
    DeliveryRun PlainReadLoop(const std::vector<uint8_t>& stream);

  private:
    int controllerEnd_ = -1;  // written by the feeder
    int tap_ = -1;            // a second descriptor of the card's end
    standin::CardId card_ = standin::NO_CARD;
};

// count H4 ACL frames of payload bytes each, and count 7-byte Command
// Complete events.
std::vector<uint8_t> AclStream(std::size_t payload, std::size_t count);
std::vector<uint8_t> EventStream(std::size_t count);

#endif  // PCMCIA_BENCH_E2E_STREAM_RIG_H
