#include "wine_card_fixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "address_space.h"
#include "card_registration.h"
#include "library_threads.h"
#include "nt_objects.h"

namespace {

constexpr char kLibraryModule[] = "pcmcia_transport.dll";
// Whatever the fixture waits for on its own behalf (the pipe server, the
// library closing) takes far less than this.
constexpr std::chrono::milliseconds kFixtureLimit(10000);
// Another test process may hold the cards for the length of its test.
constexpr std::chrono::milliseconds kRegistryLimit(300000);

std::string NewPipeName() {
    static std::atomic<unsigned> serial{0};
    char name[64];
    snprintf(name, sizeof name, "pcmcia-card-%lu-%u", GetCurrentProcessId(), serial++);
    return name;
}

const char* CapabilityName(Capability capability) {
    switch (capability) {
        case Capability::FaultInjection:
            return "FaultInjection";
        case Capability::CallRecording:
            return "CallRecording";
        case Capability::ExactReadTiming:
            return "ExactReadTiming";
        case Capability::WriteScripting:
            return "WriteScripting";
        case Capability::HeapCounting:
            return "HeapCounting";
        case Capability::ThreadCounting:
            return "ThreadCounting";
        case Capability::LibraryInternals:
            return "LibraryInternals";
        case Capability::OpenCounting:
            return "OpenCounting";
    }
    return "?";
}

struct CloseCall {
    const TransportEntryPoints* api;
};

DWORD WINAPI CallCloseCommPort(LPVOID call) {
    static_cast<CloseCall*>(call)->api->CloseCommPort();
    return 0;
}

// MinGW's thread runtime gives a thread that blocks on a condition variable
// until another thread notifies it a kernel object of its own, kept for the
// life of the process. Test code does that on the test's thread (a call
// bounded by a helper thread, say); doing it once here, before any count is
// taken, keeps that object out of what a test sees the library leave
// behind. The helper can only notify once this thread has released the lock
// by waiting, so this thread does block.
void WarmUpThreadRuntime() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    std::mutex guard;
    std::condition_variable signal;
    bool notified = false;
    std::unique_lock<std::mutex> lock(guard);
    std::thread notifier([&] {
        std::lock_guard<std::mutex> notifierLock(guard);
        notified = true;
        signal.notify_all();
    });
    signal.wait_for(lock, kFixtureLimit, [&] { return notified; });
    lock.unlock();
    notifier.join();
}

}  // namespace

WineCardFixture::WineCardFixture() {
    WarmUpThreadRuntime();
    std::string error;
    if (!registryLock_.Acquire(kRegistryLimit, &error)) {
        ADD_FAILURE() << "the card registry: " << error;
    }
    // Cards a crashed run left behind would be found before ours.
    if (!RemoveAllCards(&error)) {
        ADD_FAILURE() << "removing stale cards: " << error;
    }
    if (!PresentCardPaths().empty()) {
        ADD_FAILURE() << "cards of the interface class are still present";
    }
}

WineCardFixture::~WineCardFixture() { Reset(); }

bool WineCardFixture::Supports(Capability capability) const {
    return capability == Capability::ThreadCounting || capability == Capability::OpenCounting;
}

void WineCardFixture::Reset() {
    for (InstalledCard& card : cards_) {
        if (card.link != nullptr) {
            CloseHandle(card.link);
            card.link = nullptr;
        }
        if (card.server) {
            card.server->Stop();
        }
    }
    cards_.clear();
    nextSlot_ = 0;
    std::string error;
    if (!RemoveAllCards(&error)) {
        ADD_FAILURE() << "removing the cards: " << error;
    }
}

CardFixture::Card WineCardFixture::InstallCard() { return Install(true, CardPresence::Present); }

CardFixture::Card WineCardFixture::InstallUnopenableCard() {
    return Install(false, CardPresence::Present);
}

CardFixture::Card WineCardFixture::InstallAbsentCard() {
    return Install(true, CardPresence::Absent);
}

// Registered first, then made to open: the interface path is SetupAPI's.
CardFixture::Card WineCardFixture::Install(bool openable, CardPresence presence,
                                           const PipeCardOptions& options) {
    InstalledCard card;
    card.slot = nextSlot_++;
    std::string error;
    if (!RegisterCard(card.slot, &card.interfacePath, &error, presence)) {
        ADD_FAILURE() << "registering a card: " << error;
        return -1;
    }
    if (openable) {
        const std::string pipeName = NewPipeName();
        card.server = std::make_unique<PipeCardServer>();
        if (card.server->Start(pipeName, options, &error)) {
            card.link = CreateNtSymbolicLink(NtNameOfPath(card.interfacePath),
                                             PipeCardServer::PipeNtName(pipeName), &error);
        }
        if (card.link == nullptr) {
            ADD_FAILURE() << "serving the card " << card.interfacePath << ": " << error;
            card.server->Stop();
            RemoveCard(card.slot, &error);
            return -1;
        }
    }
    cards_.push_back(std::move(card));
    return static_cast<Card>(cards_.size() - 1);
}

// The link goes, so the path no longer opens; breaking the connection fails
// the pending read and every later read and write on the open handle.
void WineCardFixture::Eject(Card card) {
    InstalledCard* installed = Find(card, "Eject");
    if (installed == nullptr || installed->ejected) {
        return;
    }
    installed->ejected = true;
    if (installed->link != nullptr) {
        CloseHandle(installed->link);
        installed->link = nullptr;
    }
    if (installed->server && !installed->server->DisconnectClients(kFixtureLimit)) {
        ADD_FAILURE() << "the pipe server did not disconnect its clients";
    }
}

void WineCardFixture::Feed(Card card, const std::vector<uint8_t>& bytes, Delivery /*delivery*/) {
    PipeCardServer* server = ServerOf(card, "Feed");
    if (server == nullptr || Find(card, "Feed")->ejected) {
        return;
    }
    server->Settle(kFixtureLimit);
    server->Send({bytes});
}

void WineCardFixture::GoSilent(Card card) {
    PipeCardServer* server = ServerOf(card, "GoSilent");
    if (server == nullptr) {
        return;
    }
    server->Settle(kFixtureLimit);
    if (!server->Silence(kFixtureLimit)) {
        ADD_FAILURE() << "the pipe server did not drop what was fed";
    }
}

bool WineCardFixture::WaitForPendingRead(Card /*card*/, std::chrono::milliseconds /*limit*/) {
    Unsupported("WaitForPendingRead", Capability::ExactReadTiming);
    return false;
}

void WineCardFixture::FailRead(Card /*card*/, DWORD /*error*/, Delivery /*delivery*/) {
    Unsupported("FailRead", Capability::ExactReadTiming);
}

void WineCardFixture::FeedOverReported(Card /*card*/, const std::vector<uint8_t>& /*bytes*/,
                                       DWORD /*extra*/, Delivery /*delivery*/) {
    Unsupported("FeedOverReported", Capability::ExactReadTiming);
}

std::vector<DWORD> WineCardFixture::ReadSizesAsked(Card /*card*/) {
    Unsupported("ReadSizesAsked", Capability::ExactReadTiming);
    return {};
}

std::vector<uint8_t> WineCardFixture::Written(Card card) {
    InstalledCard* installed = Find(card, "Written");
    if (installed == nullptr || !installed->server) {
        return {};
    }
    installed->server->Settle(kFixtureLimit);
    return installed->server->Captured();
}

bool WineCardFixture::WaitForWritten(Card card, std::size_t count,
                                     std::chrono::milliseconds limit) {
    InstalledCard* installed = Find(card, "WaitForWritten");
    if (installed == nullptr || !installed->server) {
        return count == 0;
    }
    installed->server->Settle(kFixtureLimit);
    return installed->server->WaitCaptured(count, limit);
}

void WineCardFixture::ScriptWrite(Card /*card*/, const WriteOutcome& /*outcome*/) {
    Unsupported("ScriptWrite", Capability::WriteScripting);
}

CardFixture::Card WineCardFixture::InstallStallableCard() {
    PipeCardOptions options;
    options.receiveBufferSize = 0;
    return Install(true, CardPresence::Present, options);
}

void WineCardFixture::StopTakingWrites(Card card) {
    PipeCardServer* server = ServerOf(card, "StopTakingWrites");
    if (server != nullptr &&
        !(server->Settle(kFixtureLimit) && server->StopTaking(kFixtureLimit))) {
        ADD_FAILURE() << "the pipe server did not stop reading";
    }
}

void WineCardFixture::ResumeTakingWrites(Card card) {
    PipeCardServer* server = ServerOf(card, "ResumeTakingWrites");
    if (server != nullptr &&
        !(server->Settle(kFixtureLimit) && server->ResumeTaking(kFixtureLimit))) {
        ADD_FAILURE() << "the pipe server did not read again";
    }
}

bool WineCardFixture::WaitForStalledWrite(Card card, std::chrono::milliseconds limit) {
    PipeCardServer* server = ServerOf(card, "WaitForStalledWrite");
    return server != nullptr && server->WaitForUntakenWrite(limit);
}

// The fixture's own handles (pipe instances, their events and threads, the
// links, the registry lock) are left out, so that installing or ejecting a
// card does not move the count, as on the stand-in. The servers settle
// first: one still reacting to a client that closed disconnects its pipe,
// and Wine lends that call a wait handle for as long as it takes, which a
// count taken meanwhile would see as one handle too many.
std::size_t WineCardFixture::ProcessHandleCount() {
    std::vector<HANDLE> own{registryLock_.Handle()};
    for (const InstalledCard& card : cards_) {
        if (card.server && !card.server->Settle(kFixtureLimit)) {
            ADD_FAILURE() << "the pipe server did not settle before a handle count";
        }
    }
    for (const InstalledCard& card : cards_) {
        if (card.link != nullptr) {
            own.push_back(card.link);
        }
        if (card.server) {
            card.server->AppendOwnHandles(&own);
        }
    }
    return static_cast<std::size_t>(CountProcessHandles(own));
}

std::size_t WineCardFixture::LiveHeapBlocks() {
    Unsupported("LiveHeapBlocks", Capability::HeapCounting);
    return 0;
}

bool WineCardFixture::WaitForLibraryThreads(std::chrono::milliseconds limit) {
    std::string error;
    const bool ended = WaitForThreadsStartedIn(kLibraryModule, limit, &error);
    if (!error.empty()) {
        ADD_FAILURE() << "watching the library's threads: " << error;
    }
    return ended;
}

bool WineCardFixture::RunWithout(Resource resource, const std::function<void()>& action) {
    AddressSpaceFiller filler;
    std::string error;
    const bool starved = filler.Fill(&error) &&
                         (resource != Resource::SharedHeapRoom || filler.FillRuntimeHeap(&error)) &&
                         (resource != Resource::ProcessHeapRoom || filler.FillProcessHeap(&error));
    if (!starved) {
        ADD_FAILURE() << "starving the process of memory: " << error;
        return false;
    }
    action();
    filler.Release();
    return true;
}

void WineCardFixture::FailNthCall(PlatformCall /*call*/, unsigned /*nth*/) {
    Unsupported("FailNthCall", Capability::FaultInjection);
}

std::uint64_t WineCardFixture::CallCount(PlatformCall /*call*/) {
    Unsupported("CallCount", Capability::FaultInjection);
    return 0;
}

void WineCardFixture::StartRecording() { Unsupported("StartRecording", Capability::CallRecording); }

std::vector<RecordedCall> WineCardFixture::StopRecording() {
    Unsupported("StopRecording", Capability::CallRecording);
    return {};
}

// The port is closed and the handlers unregistered through the DLL. What a
// test may have left in the library's receive buffer (the start of a
// packet) would run into the next test's stream, so one more port is opened
// unconfigured on a fresh card and made to read one stray byte: a read while
// unconfigured drops everything buffered before it.
void WineCardFixture::RestoreLibrary(const TransportEntryPoints& api) {
    if (api.CloseCommPort == nullptr) {
        return;
    }
    if (!CloseWithinLimit(api)) {
        ADD_FAILURE() << "CloseCommPort did not return while the cards were in";
    }
    api.RegisterAddRcvData(nullptr);
    api.RegisterHandleRcvData(nullptr);
    Reset();
    DropRcvBufferTail(api);
    Reset();
}

bool WineCardFixture::WaitFedTaken(Card card, std::chrono::milliseconds limit) {
    PipeCardServer* server = ServerOf(card, "WaitFedTaken");
    if (server == nullptr) {
        return false;
    }
    server->Settle(kFixtureLimit);
    return server->WaitSent(limit);
}

std::size_t WineCardFixture::OpenCount(Card card) {
    InstalledCard* installed = Find(card, "OpenCount");
    if (installed == nullptr || !installed->server) {
        return 0;
    }
    installed->server->Settle(kFixtureLimit);
    return installed->server->ConnectionCount();
}

WineCardFixture::InstalledCard* WineCardFixture::Find(Card card, const char* operation) {
    if (card < 0 || static_cast<std::size_t>(card) >= cards_.size()) {
        ADD_FAILURE() << operation << ": no such card " << card;
        return nullptr;
    }
    return &cards_[static_cast<std::size_t>(card)];
}

PipeCardServer* WineCardFixture::ServerOf(Card card, const char* operation) {
    InstalledCard* installed = Find(card, operation);
    if (installed == nullptr) {
        return nullptr;
    }
    if (!installed->server) {
        ADD_FAILURE() << operation << ": card " << card << " cannot be opened, it has no driver";
        return nullptr;
    }
    return installed->server.get();
}

void WineCardFixture::Unsupported(const char* operation, Capability capability) {
    ADD_FAILURE() << operation << " needs " << CapabilityName(capability) << ", which " << Name()
                  << " does not have";
}

void WineCardFixture::EjectAll() {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        Eject(static_cast<Card>(i));
    }
}

// CloseCommPort on a thread of its own, so that a close that never returns
// fails the test instead of hanging it. If ejecting the cards does not
// release it either, the process cannot be left in a usable state.
bool WineCardFixture::CloseWithinLimit(const TransportEntryPoints& api) {
    CloseCall call{&api};
    HANDLE closer = CreateThread(nullptr, 0, CallCloseCommPort, &call, 0, nullptr);
    if (closer == nullptr) {
        ADD_FAILURE() << "cannot start a thread to close the port";
        return false;
    }
    bool inTime =
        WaitForSingleObject(closer, static_cast<DWORD>(kFixtureLimit.count())) == WAIT_OBJECT_0;
    if (!inTime) {
        EjectAll();
        if (WaitForSingleObject(closer, static_cast<DWORD>(kFixtureLimit.count())) !=
            WAIT_OBJECT_0) {
            fprintf(stderr, "CloseCommPort does not return even with every card ejected\n");
            fflush(stderr);
            std::abort();
        }
    }
    CloseHandle(closer);
    return inTime;
}

void WineCardFixture::DropRcvBufferTail(const TransportEntryPoints& api) {
    const Card card = Install(true, CardPresence::Present);
    if (card < 0) {
        return;
    }
    if (api.OpenCommPort() == 0) {
        ADD_FAILURE() << "restoring the library: the port did not open on a fresh card";
        return;
    }
    PipeCardServer* server = cards_[static_cast<std::size_t>(card)].server.get();
    server->Send({Bytes{0x00}});
    if (!server->WaitSent(kFixtureLimit)) {
        ADD_FAILURE() << "restoring the library: the receive thread did not read";
    }
    if (!CloseWithinLimit(api)) {
        ADD_FAILURE() << "restoring the library: CloseCommPort did not return";
    }
}

std::unique_ptr<CardFixture> MakeCardFixture() { return std::make_unique<WineCardFixture>(); }

// The library allocates with msvcrt's malloc, the runtime this program
// shares with it.
void ReleaseReceivedRecord(PacketBuffer* record) { free(record); }
