// The card fixture on POSIX: the stand-in's simulated card, found through
// the stand-in's SetupAPI, with the library linked in.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "card_fixture.h"
#include "device_discovery.h"
#include "shared_heap.h"
#include "standin_control.h"
#include "transport_state.h"

namespace {

using std::chrono::milliseconds;

// How long a port left open may take to close before the cards are pulled
// to free the receive thread, and how long after that before giving up.
constexpr milliseconds CLOSE_LIMIT{10000};
// Counted afresh after the first limit, so a stuck close can take 20 seconds in all before the
// process is aborted.
constexpr milliseconds CLOSE_AFTER_EJECT_LIMIT{10000};

// Each platform call beside the stand-in service that is it, named on
// both sides so that neither enum's order matters.
struct CallAndService {
    PlatformCall call;
    standin::Service service;
};

using standin::Service;
// Read in both directions: ServiceOf turns a test's call into a service for faults and counts, and
// CallOf turns recorded services back into calls.
constexpr CallAndService CALL_SERVICES[] = {
    {PlatformCall::CreateEvent, Service::CreateEventA},
    {PlatformCall::SetEvent, Service::SetEvent},
    {PlatformCall::ResetEvent, Service::ResetEvent},
    {PlatformCall::WaitForSingleObject, Service::WaitForSingleObject},
    {PlatformCall::WaitForMultipleObjects, Service::WaitForMultipleObjects},
    {PlatformCall::CloseHandle, Service::CloseHandle},
    {PlatformCall::CreateThread, Service::CreateThread},
    {PlatformCall::GetModuleHandleEx, Service::GetModuleHandleExA},
    {PlatformCall::FreeLibraryAndExitThread, Service::FreeLibraryAndExitThread},
    {PlatformCall::CreateFile, Service::CreateFileA},
    {PlatformCall::ReadFile, Service::ReadFile},
    {PlatformCall::WriteFile, Service::WriteFile},
    {PlatformCall::GetOverlappedResult, Service::GetOverlappedResult},
    {PlatformCall::CancelIo, Service::CancelIo},
    {PlatformCall::SetupDiGetClassDevs, Service::SetupDiGetClassDevsA},
    {PlatformCall::SetupDiEnumDeviceInterfaces, Service::SetupDiEnumDeviceInterfaces},
    {PlatformCall::SetupDiGetDeviceInterfaceDetail, Service::SetupDiGetDeviceInterfaceDetailA},
    {PlatformCall::SetupDiDestroyDeviceInfoList, Service::SetupDiDestroyDeviceInfoList},
    {PlatformCall::HeapAllocate, Service::HeapAllocate},
};
constexpr std::size_t CALL_COUNT = static_cast<std::size_t>(PlatformCall::Count);

constexpr bool EachCallOnce() {
    for (std::size_t c = 0; c < CALL_COUNT; ++c) {
        int rows = 0;
        for (const CallAndService& row : CALL_SERVICES) {
            rows += static_cast<std::size_t>(row.call) == c ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}

constexpr bool EachServiceOnce() {
    for (std::size_t s = 0; s < static_cast<std::size_t>(Service::Count); ++s) {
        int rows = 0;
        for (const CallAndService& row : CALL_SERVICES) {
            rows += static_cast<std::size_t>(row.service) == s ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}

static_assert(EachCallOnce(), "each platform call in exactly one row");
static_assert(EachServiceOnce(), "each stand-in service in exactly one row");

Service ServiceOf(PlatformCall call) {
    for (const CallAndService& row : CALL_SERVICES) {
        if (row.call == call) {
            return row.service;
        }
    }
    // Only PlatformCall::Count or a value outside the enum gets here; every real call has a row.
    return Service::Count;
}

PlatformCall CallOf(Service service) {
    for (const CallAndService& row : CALL_SERVICES) {
        if (row.service == service) {
            return row.call;
        }
    }
    return PlatformCall::Count;
}

standin::CardId CardIdOf(CardFixture::Card card) { return static_cast<standin::CardId>(card); }

standin::ReadTiming TimingOf(Delivery delivery) {
    return delivery == Delivery::AtOnce ? standin::ReadTiming::AtOnce
                                        : standin::ReadTiming::AfterPending;
}

// Runs CloseCommPort on its own thread so that a close that never returns
// fails the test instead of hanging it.
class BoundedClose {
  public:
    // The lambda copies the function pointer out of api, so the thread does not depend on the
    // caller's reference. It does use this, so the object must stay where it is until the thread
    // is joined.
    explicit BoundedClose(const TransportEntryPoints& api)
        : thread_([this, close = api.CloseCommPort] {
              close();
              // done_ changes under the mutex that FinishedWithin holds while testing it, so the
              // notification cannot fall between that test and the start of the wait.
              std::lock_guard<std::mutex> guard(mutex_);
              done_ = true;
              finished_.notify_all();
          }) {}
    // The join has no time limit: destroying this object while the close is still blocked would
    // hang. CloseWithinLimit therefore lets it go out of scope only after FinishedWithin returned
    // true.
    ~BoundedClose() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool FinishedWithin(milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before waiting, so a close that finished earlier returns true at
        // once, and a spurious wake-up goes back to waiting. On timeout the result is whatever
        // done_ then holds, and the call may be repeated with a new limit.
        return finished_.wait_for(lock, limit, [this] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    // Must stay the last member: members are initialised in declaration order, and the thread
    // starts using the mutex, the condition and done_ as soon as it is constructed.
    std::thread thread_;
};

// Returns only once CloseCommPort has returned, so callers may change library state afterwards
// without racing it. A close that needed the second wait still fails the test.
void CloseWithinLimit(const TransportEntryPoints& api) {
    BoundedClose close(api);
    if (close.FinishedWithin(CLOSE_LIMIT)) {
        return;
    }
    // Records a failure without leaving the function, so the recovery below still runs.
    ADD_FAILURE() << "CloseCommPort did not return within " << CLOSE_LIMIT.count()
                  << " ms; pulling every card to free the receive thread";
    standin::Reset();
    if (!close.FinishedWithin(CLOSE_AFTER_EJECT_LIMIT)) {
        std::fprintf(stderr, "CloseCommPort still blocked after the cards were pulled\n");
        // Returning would run the destructor of close, whose join would wait forever. Ending the
        // process is the only way out, and the message goes to stderr first because no test result
        // will follow.
        std::abort();
    }
}

class StandinCardFixture : public CardFixture {
  public:
    const char* Name() const override { return "the Win32 stand-in"; }
    bool Supports(Capability capability) const override {
        return capability != Capability::OpenCounting;
    }

    void Reset() override {
        standin::Reset();
        SetSharedHeapForTesting(standin::HeapAllocate, standin::HeapRelease);
    }

    Card InstallCard() override {
        standin::CardModel cardModel;
        cardModel.interfaceClass = CARD_INTERFACE_GUID;
        return static_cast<Card>(standin::InstallCard(cardModel));
    }

    Card InstallUnopenableCard() override {
        standin::CardModel cardModel;
        cardModel.interfaceClass = CARD_INTERFACE_GUID;
        // present keeps its default, so discovery still lists the card and the failure comes at
        // the open, with access denied.
        cardModel.refuseOpenError = ERROR_ACCESS_DENIED;
        return static_cast<Card>(standin::InstallCard(cardModel));
    }

    Card InstallAbsentCard() override {
        standin::CardModel cardModel;
        cardModel.interfaceClass = CARD_INTERFACE_GUID;
        cardModel.present = false;
        return static_cast<Card>(standin::InstallCard(cardModel));
    }

    void Eject(Card card) override { standin::EjectCard(CardIdOf(card)); }

    void Feed(Card card, const std::vector<uint8_t>& bytes, Delivery delivery) override {
        standin::QueueReadBytes(CardIdOf(card), bytes, TimingOf(delivery));
    }

    void GoSilent(Card card) override { standin::DiscardQueuedReads(CardIdOf(card)); }

    bool WaitForPendingRead(Card card, milliseconds limit) override {
        return standin::WaitForPendingRead(CardIdOf(card), limit);
    }

    void FailRead(Card card, DWORD error, Delivery delivery) override {
        standin::QueueReadError(CardIdOf(card), error, TimingOf(delivery));
    }

    void FeedOverReported(Card card, const std::vector<uint8_t>& bytes, DWORD extra,
                          Delivery delivery) override {
        // The reported count is separate from the data: three bytes with an extra of 2 are
        // reported as five, although only three were delivered.
        standin::ReadStep step;
        step.bytes = bytes;
        step.overReport = extra;
        step.timing = TimingOf(delivery);
        standin::QueueRead(CardIdOf(card), std::move(step));
    }

    std::vector<DWORD> ReadSizesAsked(Card card) override {
        return standin::ReadSizesAsked(CardIdOf(card));
    }

    std::vector<uint8_t> Written(Card card) override {
        return standin::WrittenBytes(CardIdOf(card));
    }

    bool WaitForWritten(Card card, std::size_t count, milliseconds limit) override {
        return standin::WaitForWrittenBytes(CardIdOf(card), count, limit);
    }

    // A default WriteOutcome becomes a step that completes at once, without error, and with an
    // accept limit of 0xFFFFFFFF, too high to shorten a write.
    void ScriptWrite(Card card, const WriteOutcome& outcome) override {
        standin::WriteStep step;
        step.timing = outcome.pends ? standin::WriteTiming::Pending : standin::WriteTiming::AtOnce;
        step.error = outcome.error;
        step.acceptLimit = outcome.acceptLimit;
        step.overReport = outcome.overReport;
        standin::QueueWrite(CardIdOf(card), step);
    }

    Card InstallStallableCard() override { return InstallCard(); }
    void StopTakingWrites(Card card) override { standin::HoldWrites(CardIdOf(card), true); }
    void ResumeTakingWrites(Card card) override { standin::HoldWrites(CardIdOf(card), false); }
    bool WaitForStalledWrite(Card card, milliseconds limit) override {
        return standin::WaitForHeldWrite(CardIdOf(card), limit);
    }

    std::size_t ProcessHandleCount() override { return standin::OpenHandleCount(); }
    std::size_t LiveHeapBlocks() override { return standin::LiveHeapBlockCount(); }
    bool WaitForLibraryThreads(milliseconds limit) override {
        return standin::WaitForThreadsToEnd(limit);
    }

    // Reports the failure and returns 0 to let the test go on; a test should first ask Supports,
    // which refuses this one capability.
    std::size_t OpenCount(Card /*card*/) override {
        ADD_FAILURE() << "OpenCount needs OpenCounting, which " << Name() << " does not have";
        return 0;
    }

    // The next call needing the resource fails as it does for want of
    // memory (an open makes one thread and one device information set, and
    // takes its first block for the port); faults armed before are cleared
    // after.
    bool RunWithout(Resource resource, const std::function<void()>& action) override {
        // Starts as the choice for ThreadRoom; the other two resources replace it below.
        standin::Service service = standin::Service::CreateThread;
        if (resource == Resource::SharedHeapRoom) {
            service = standin::Service::HeapAllocate;
        } else if (resource == Resource::ProcessHeapRoom) {
            service = standin::Service::SetupDiGetClassDevsA;
        }
        // Armed immediately before action, with 1 meaning the very next call of that service. Only
        // that call fails: if action makes two, the second is not affected by this fault.
        standin::FailNthCall(service, 1, ERROR_NOT_ENOUGH_MEMORY);
        action();
        // If action never made the call, the fault would still be armed and would hit a later,
        // unrelated one. Clearing covers every service, so a test that needs its own faults must
        // arm them after RunWithout returns.
        standin::ClearFaults();
        return true;
    }

    // Gives no error code, unlike RunWithout, which asks for ERROR_NOT_ENOUGH_MEMORY by name.
    void FailNthCall(PlatformCall call, unsigned nth) override {
        standin::FailNthCall(ServiceOf(call), nth);
    }
    std::uint64_t CallCount(PlatformCall call) override {
        return standin::CallCount(ServiceOf(call));
    }

    void StartRecording() override { standin::StartRecording(); }

    std::vector<RecordedCall> StopRecording() override {
        // Recording ends before the records are read, so calls made from here on do not join the
        // list being converted.
        standin::StopRecording();
        std::vector<RecordedCall> calls;
        for (const standin::CallRecord& record : standin::RecordedCalls()) {
            // The object acted on; for a call that makes one, what it made.
            HANDLE handle = record.handle != nullptr ? record.handle : record.result;
            // For an allocation the block's address is in buffer, so it replaces the handle chosen
            // above. The cast only drops const to fit the HANDLE field; nothing is written through
            // it.
            if (record.service == standin::Service::HeapAllocate) {
                handle = const_cast<void*>(record.buffer);
            }
            calls.push_back({CallOf(record.service), handle, record.succeeded});
        }
        return calls;
    }

    void RestoreLibrary(const TransportEntryPoints& api) override {
        // Comes first because the port may still be open with its receive thread running: the
        // handlers and the state below must not be cleared under a close in progress. It is called
        // whether or not the test left a port open.
        CloseWithinLimit(api);
        api.RegisterAddRcvData(nullptr);
        api.RegisterHandleRcvData(nullptr);
        // Tests with LibraryInternals can set these fields directly, so each one is put back
        // whatever the close left in it. A field added to the transport state that tests can
        // change needs a line here too, or its value carries over into the next test.
        transportState.port = nullptr;
        transportState.portConfigured.store(0);
        transportState.stopRcvThread.store(0);
        transportState.rcvThreadDone = nullptr;
        transportState.openCloseLock.store(0);
        transportState.sendGate.store(0);
        // The buffer and its length are cleared together, so bytes one test left unprocessed are
        // not taken as the start of the next test's input.
        std::memset(RcvBuffer, 0, sizeof RcvBuffer);
        rcvLength = 0;
    }
};

}  // namespace

std::unique_ptr<CardFixture> MakeCardFixture() { return std::make_unique<StandinCardFixture>(); }

void ReleaseReceivedRecord(PacketBuffer* record) { standin::HeapRelease(record); }
