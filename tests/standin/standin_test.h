// Base and helpers for the tests of the stand-in's own semantics: every
// test starts from Reset and must close every handle it opened.
#ifndef PCMCIA_TESTS_STANDIN_TEST_H
#define PCMCIA_TESTS_STANDIN_TEST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcmcia_transport.h"
#include "standin_control.h"

using Bytes = std::vector<std::uint8_t>;

// For things that should happen at once; generous for loaded sanitizer runs.
constexpr DWORD PROMPTLY_MS = 10000;
constexpr std::chrono::milliseconds PROMPTLY{PROMPTLY_MS};

// The interface class every test card gets unless a test says otherwise:
// the card's own, CARD_INTERFACE_GUID.
extern const GUID TEST_CARD_CLASS;
extern const GUID OTHER_CARD_CLASS;

constexpr DWORD CARD_ACCESS = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD CARD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD CARD_FLAGS = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;

// An OVERLAPPED with its own manual-reset event, closed with it.
struct Slot {
    Slot();
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    OVERLAPPED overlapped{};
};

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  public:
    // Opens the card the way the transport does.
    static HANDLE OpenForTest(standin::CardId card);

  protected:
    standin::CardId InstallCard(const GUID& interfaceClass = TEST_CARD_CLASS);
    static HANDLE Open(standin::CardId card) { return OpenForTest(card); }

    // Waits (bounded) for the slot's event, then collects the result with
    // GetOverlappedResult. ok and error say how it came out.
    struct Result {
        bool ok = false;
        DWORD error = ERROR_SUCCESS;
        DWORD count = 0;
    };
    static Result Await(HANDLE file, Slot& slot);

  private:
    std::size_t handlesBefore = 0;
};

#endif  // PCMCIA_TESTS_STANDIN_TEST_H
