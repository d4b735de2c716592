// The ACL payloads the demo sends to the peer, which echoes them back. Each
// payload's bytes depend on its sequence number, so a packet delivered twice,
// swapped with another or cut short does not pass for the one expected.
// Payloads of 4 bytes or more are whole L2CAP basic frames on a dynamic
// channel, so that capture readers decode them; shorter ones cannot hold an
// L2CAP header and go as continuation fragments.
#ifndef HCI_DEMO_ECHO_PAYLOAD_H
#define HCI_DEMO_ECHO_PAYLOAD_H

#include <cstdint>
#include <vector>

struct EchoPayload {
    uint8_t boundary = 0;  // hci::AclBoundary
    std::vector<uint8_t> bytes;
};

EchoPayload MakeEchoPayload(uint64_t sequence, std::size_t size);

#endif  // HCI_DEMO_ECHO_PAYLOAD_H
