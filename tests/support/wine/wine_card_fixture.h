// The card fixture on Windows: a card registered with the real SetupAPI,
// whose interface path is an NT symbolic link to a named pipe that this
// process serves as the card driver. What the test's library reads is what
// Feed() wrote into the pipe, cut as it was fed; what it writes is captured.
//
// What a pipe cannot do: tell whether a read is pending, fail or size one
// read, or make a write pend, fail or come up short. Bytes fed reach the
// library's reads in order and in the pieces they were fed (a read may take
// less than a piece, never more), whatever the Delivery asked for.
//
// Each open of a card takes one of its pipe's instances, and the server
// takes an instance back on its own thread once the library has closed it.
// Every call of this fixture that touches a card's traffic lets the server
// catch up first, so between two such calls the library may open a card up
// to seven times.
#ifndef PCMCIA_TESTS_WINE_CARD_FIXTURE_H
#define PCMCIA_TESTS_WINE_CARD_FIXTURE_H

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "card_registration.h"
#include "pipe_card_server.h"
#include "registry_lock.h"

class WineCardFixture : public CardFixture {
  public:
    WineCardFixture();
    ~WineCardFixture() override;

    const char* Name() const override { return "the Wine named-pipe card"; }
    bool Supports(Capability capability) const override;
    void Reset() override;

    Card InstallCard() override;
    Card InstallUnopenableCard() override;
    // Its path opens as an inserted card's does: only the enumeration
    // leaves it out.
    Card InstallAbsentCard() override;
    void Eject(Card card) override;

    void Feed(Card card, const std::vector<uint8_t>& bytes, Delivery delivery) override;
    void GoSilent(Card card) override;
    bool WaitForPendingRead(Card card, std::chrono::milliseconds limit) override;
    void FailRead(Card card, DWORD error, Delivery delivery) override;
    void FeedOverReported(Card card, const std::vector<uint8_t>& bytes, DWORD extra,
                          Delivery delivery) override;
    std::vector<DWORD> ReadSizesAsked(Card card) override;

    std::vector<uint8_t> Written(Card card) override;
    bool WaitForWritten(Card card, std::size_t count, std::chrono::milliseconds limit) override;
    void ScriptWrite(Card card, const WriteOutcome& outcome) override;
    // Its pipe has no buffer from the library, so a write waits until the
    // server reads it; stopping the server's reads leaves it pending.
    Card InstallStallableCard() override;
    void StopTakingWrites(Card card) override;
    void ResumeTakingWrites(Card card) override;
    bool WaitForStalledWrite(Card card, std::chrono::milliseconds limit) override;

    std::size_t ProcessHandleCount() override;
    std::size_t LiveHeapBlocks() override;
    bool WaitForLibraryThreads(std::chrono::milliseconds limit) override;
    // Connections the card's pipe accepted; 0 for a card whose path leads
    // nowhere.
    std::size_t OpenCount(Card card) override;
    // Takes the whole address space, so no thread stack fits, and for a
    // heap the free room of that heap too, for the length of the action.
    bool RunWithout(Resource resource, const std::function<void()>& action) override;

    void FailNthCall(PlatformCall call, unsigned nth) override;
    std::uint64_t CallCount(PlatformCall call) override;
    void StartRecording() override;
    std::vector<RecordedCall> StopRecording() override;

    void RestoreLibrary(const TransportEntryPoints& api) override;

    // Beyond the common fixture, for tests of the Windows build.
    // True once the library has read everything fed to the card so far.
    bool WaitFedTaken(Card card, std::chrono::milliseconds limit);
    // Ejects every card (a port whose close hangs is released this way).
    void EjectAll();

  private:
    struct InstalledCard {
        int slot = 0;
        std::string interfacePath;
        std::unique_ptr<PipeCardServer> server;  // none for an unopenable card
        HANDLE link = nullptr;                   // none once ejected
        bool ejected = false;
    };

    Card Install(bool openable, CardPresence presence,
                 const PipeCardOptions& options = PipeCardOptions{});
    InstalledCard* Find(Card card, const char* operation);
    PipeCardServer* ServerOf(Card card, const char* operation);
    void Unsupported(const char* operation, Capability capability);
    bool CloseWithinLimit(const TransportEntryPoints& api);
    void DropRcvBufferTail(const TransportEntryPoints& api);

    CardRegistryLock registryLock_;
    std::vector<InstalledCard> cards_;
    int nextSlot_ = 0;
};

#endif  // PCMCIA_TESTS_WINE_CARD_FIXTURE_H
