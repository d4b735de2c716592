// Base for tests of the device channel that look inside the library: the
// stand-in's own controls, the transport state and RcvBuffer. Each test
// starts from a freshly loaded library (state and buffer zero, the counting
// heap installed, the inbox handlers registered, no card) and must end with
// nothing left behind: no handle, no heap block, no thread.
#ifndef PCMCIA_TESTS_CHANNEL_TEST_H
#define PCMCIA_TESTS_CHANNEL_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bounded_wait.h"
#include "device_discovery.h"
#include "h4_packets.h"
#include "packet_inbox.h"
#include "port_io.h"
#include "standin_control.h"
#include "transport_state.h"

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A present card of the library's interface class.
    standin::CardId InstallCard();

    // OpenCommPort, expected to succeed.
    int32_t OpenPort();

    // Leaves bytes in RcvBuffer as an earlier port would have; only while
    // no receive thread runs.
    static void LeaveInRcvBuffer(const std::vector<uint8_t>& bytes);
    // The first rcvLength bytes of RcvBuffer. Safe while the receive thread
    // waits for a read (it wrote them before issuing that read) or has ended.
    static std::vector<uint8_t> BufferedBytes();

    // True once the card has seen at least count reads and one of them is
    // pending: the receive thread has dealt with every read before it.
    static bool WaitForReadsIssued(standin::CardId card, std::size_t count);
    // True once the receive thread waits for its pending read (it has then
    // also taken the configured flag for that read).
    static bool WaitForReadWaits(std::uint64_t count);

    // CloseCommPort, bounded: if it does not return in time the test fails
    // and the cards are ejected to release the receive thread.
    void CloseWithinLimit();

  private:
    std::vector<standin::CardId> installed_;
    std::size_t handlesBefore_ = 0;
    std::size_t blocksBefore_ = 0;
};

#endif  // PCMCIA_TESTS_CHANNEL_TEST_H
