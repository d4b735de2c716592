// Base for the tests that drive pcmcia_transport.dll against named-pipe
// cards: the common card test, with the packet-keeping handlers registered
// and the Wine backend's extras at hand.
#ifndef PCMCIA_TESTS_WINDOWS_DLL_CARD_TEST_H
#define PCMCIA_TESTS_WINDOWS_DLL_CARD_TEST_H

#include <chrono>
#include <cstdint>
#include <ostream>

#include "card_fixture.h"
#include "received_packets.h"
#include "wine_card_fixture.h"

class DllCardTest : public CardTest {
  protected:
    // A close that takes longer than this does not end by itself.
    static constexpr std::chrono::milliseconds kPromptly{5000};
    // The longest any traffic of these tests may take to arrive.
    static constexpr std::chrono::milliseconds kTrafficLimit{30000};

    void SetUp() override;

    WineCardFixture& Wine() { return static_cast<WineCardFixture&>(*cards); }

    // Binds the entry points anew and registers the handlers through them.
    void Bind(TransportBinding binding);

    // CloseCommPort, which must return 1 within kPromptly. If it does not,
    // the cards are ejected to release it and the test fails.
    bool ClosePromptly();

    // The handle value OpenCommPort returned, as the handlers see it.
    static HANDLE AsDevice(int32_t opened) {
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(opened));
    }
};

// How gtest names a binding in a test's name ("ByName", "ByOrdinal");
// beside the enum, where gtest looks for it.
void PrintTo(TransportBinding binding, std::ostream* out);

#endif  // PCMCIA_TESTS_WINDOWS_DLL_CARD_TEST_H
