// Base for the behavioural tests of the six entry points. They are written
// against the card fixture only, so they run on every backend; what needs a
// capability of the stand-in says so with SKIP_UNLESS_SUPPORTED.
//
// Each test starts with the inbox handlers registered and nothing received,
// and ends with the port closed (bounded: a close that hangs fails the test).
#ifndef PCMCIA_TESTS_LIFECYCLE_TEST_H
#define PCMCIA_TESTS_LIFECYCLE_TEST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "card_fixture.h"
#include "h4_packets.h"
#include "packet_inbox.h"

// What the library holds of the process: compared before and after.
struct Footprint {
    std::size_t handles = 0;
    std::size_t heapBlocks = 0;  // only with HeapCounting
};

// A record as a host builds it: headroom filled with a pattern the card
// must never see, then the frame.
class HostRecord {
  public:
    HostRecord(const h4::Bytes& frame, uint16_t offset);
    const PacketBuffer* Get() const;

  private:
    std::vector<uint16_t> storage_;  // 16-bit aligned like the record's fields
};

class LifecycleTest : public CardTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a card and remembers it, so a hanging close can be rescued.
    CardFixture::Card InstallCard();

    // OpenCommPort, expected to succeed.
    int32_t Open();
    // CloseCommPort within a limit; if it hangs, the test fails and the
    // cards are ejected to free the receive thread. Returns its result.
    int32_t CloseBounded();
    int32_t Send(const h4::Bytes& frame, uint16_t offset = 0);

    Footprint TakeFootprint();
    // Waits for the library's threads to end, then compares.
    void ExpectFootprint(const Footprint& before);

    std::vector<CardFixture::Card> installed;
};

// The device argument a handler got, as OpenCommPort reports it.
int32_t HandleValue(HANDLE device);

#endif  // PCMCIA_TESTS_LIFECYCLE_TEST_H
