/*
 * Times the DLL and the baseline loops over two instances of one named pipe, with this process at
 * the server end of both. SetUp runs in a fixed order: registry lock, card, first pipe instance,
 * link from the card's path to the pipe, DLL, port, and only then the second instance for the
 * baselines. Each instance is listened on before its client opens the path, and the connection is
 * collected afterwards. Run posts the stream to the feeder and waits for the loop, the handlers'
 * tally and the write; a baseline run first rings the port's receive thread. The first failure
 * makes the rig refuse further runs.
 */
#include "pipe_card_rig.h"

#include <chrono>
#include <cstdio>

#include "bench_clock.h"
#include "card_registration.h"
#include "host_handlers.h"
#include "nt_objects.h"
#include "pipe_card_server.h"

namespace {

constexpr std::chrono::milliseconds LIMIT{60000};
// LIMIT in seconds, for deadlines on the NowSeconds clock; keep the two equal.
constexpr double LIMIT_SECONDS = 60;
// Test programs of the same prefix may hold the cards for a whole test.
constexpr std::chrono::milliseconds REGISTRY_LIMIT{300000};
constexpr DWORD CONNECT_LIMIT_MS = 10000;
// Bytes from the controller wait in the pipe for the next read, as they
// would in a card's receive FIFO.
constexpr DWORD SEND_BUFFER = 64 * 1024;
constexpr DWORD RECEIVE_BUFFER = 4096;

std::string Failure(const char* call) {
    return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

// Accepts both empty values, since pipes and files start as INVALID_HANDLE_VALUE and events as
// null. Nulling the handle makes a second call harmless.
void CloseIfOpen(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

// One overlapped write of the whole stream, waited for within the deadline;
// cancelled and collected when it does not end in time.
bool WriteWhole(HANDLE pipe, HANDLE written, const std::vector<uint8_t>& bytes,
                double deadlineSeconds) {
    // The system writes to this slot until the request ends, so no path may return while the write
    // is pending.
    OVERLAPPED slot{};
    slot.hEvent = written;
    DWORD count = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &count, &slot)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        const double left = deadlineSeconds - NowSeconds();
        // Rounded up so that a short remainder still waits: 0.0005 s gives 1 ms and 1.5 s gives
        // 1501 ms. A deadline already passed gives 0, which only checks the event.
        const DWORD waitMs = left > 0 ? static_cast<DWORD>(left * 1000) + 1 : 0;
        if (WaitForSingleObject(written, waitMs) != WAIT_OBJECT_0) {
            // CancelIo only reaches requests issued by the calling thread, which is the case here.
            // The blocking GetOverlappedResult then waits until the slot is no longer in use.
            CancelIo(pipe);
            GetOverlappedResult(pipe, &slot, &count, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, &slot, &count, TRUE)) {
            return false;
        }
    }
    return count == bytes.size();
}

}  // namespace

// Creates one instance and starts listening without waiting for a client. The caller keeps
// *connect alive until AwaitConnected has collected it; end->pipe and end->written stay with the
// rig and are closed by its destructor.
bool PipeCardRig::ListenOn(PipeEnd* end, bool firstInstance, OVERLAPPED* connect,
                           std::string* why) {
    // The first instance claims the name: a stale server of the same name
    // makes this fail instead of sharing clients with it.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                           (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    end->pipe = CreateNamedPipeA(
        PipeCardServer::PipePath(pipeName_).c_str(), openMode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, SEND_BUFFER, RECEIVE_BUFFER, 0, nullptr);
    end->written = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    connect->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (end->pipe == INVALID_HANDLE_VALUE || end->written == nullptr ||
        connect->hEvent == nullptr) {
        *why = Failure("creating the pipe instance");
        return false;
    }
    if (ConnectNamedPipe(end->pipe, connect)) {
        return true;
    }
    // Pending is the usual case. ERROR_PIPE_CONNECTED means that a client got in between the
    // creation of the pipe and this call, which is just as good.
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED) {
        return true;
    }
    *why = Failure("ConnectNamedPipe");
    return false;
}

// Finishes what ListenOn began and closes the connect event whatever the outcome, so SetUp does
// not close it after this call.
bool PipeCardRig::AwaitConnected(PipeEnd* end, OVERLAPPED* connect, std::string* why) {
    DWORD ignored = 0;
    const bool connected =
        WaitForSingleObject(connect->hEvent, CONNECT_LIMIT_MS) == WAIT_OBJECT_0 ||
        HasOverlappedIoCompleted(connect);
    if (!connected) {
        CancelIo(end->pipe);
    }
    // Waits even after the cancel, because *connect is a local of SetUp and must not be left with
    // a request pending on it.
    const BOOL done = GetOverlappedResult(end->pipe, connect, &ignored, TRUE);
    CloseIfOpen(&connect->hEvent);
    if (!connected || (!done && GetLastError() != ERROR_PIPE_CONNECTED)) {
        *why = "no client connected to the card's pipe";
        return false;
    }
    return true;
}

bool PipeCardRig::SetUp(std::string* why) {
    // Held until the destructor's last step, so that the card is registered and removed under the
    // same lock.
    if (!registryLock_.Acquire(REGISTRY_LIMIT, why)) {
        return false;
    }
    // A run that was killed leaves its card registered; it would be found
    // before this one.
    std::string interfacePath;
    if (!RemoveAllCards(why) || !RegisterCard(0, &interfacePath, why)) {
        return false;
    }
    cardRegistered_ = true;
    // The process id keeps the pipe names of concurrent processes apart.
    char name[64];
    snprintf(name, sizeof name, "pcmcia-e2e-bench-%lu", GetCurrentProcessId());
    pipeName_ = name;

    OVERLAPPED portConnect{};
    if (!ListenOn(&portEnd_, true, &portConnect, why)) {
        CloseIfOpen(&portConnect.hEvent);
        return false;
    }
    // Links the card's path to the pipe, so it has to exist before OpenCommPort and the baselines'
    // CreateFileA open that path.
    link_ = CreateNtSymbolicLink(NtNameOfPath(interfacePath), PipeCardServer::PipeNtName(pipeName_),
                                 why);
    if (link_ == nullptr) {
        CloseIfOpen(&portConnect.hEvent);
        return false;
    }
    if (!BindTransport(TransportBinding::DllByName, TRANSPORT_DLL_NAME, &api_, why)) {
        CloseIfOpen(&portConnect.hEvent);
        return false;
    }
    const HostHandlers host = CountingHandlers();
    api_.RegisterAddRcvData(host.addRcvData);
    api_.RegisterHandleRcvData(host.handleRcvData);
    if (api_.OpenCommPort() == 0) {
        CloseIfOpen(&portConnect.hEvent);
        *why = "OpenCommPort found no card";
        return false;
    }
    portOpen_ = true;
    // The DLL's open is what connects the first instance. Collecting it here, before the second
    // instance exists, ties portEnd_ to the port.
    if (!AwaitConnected(&portEnd_, &portConnect, why)) {
        return false;
    }
    api_.ConfigCommPort();

    // Only this instance listens now, so the baselines' open takes it.
    OVERLAPPED baselineConnect{};
    if (!ListenOn(&baselineEnd_, false, &baselineConnect, why)) {
        CloseIfOpen(&baselineConnect.hEvent);
        return false;
    }
    baselineDevice_ = CreateFileA(interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (baselineDevice_ == INVALID_HANDLE_VALUE) {
        CloseIfOpen(&baselineConnect.hEvent);
        *why = Failure("opening the card for the baselines");
        return false;
    }
    if (!AwaitConnected(&baselineEnd_, &baselineConnect, why)) {
        return false;
    }
    feeder_ = std::make_unique<StreamFeeder>();
    baselines_ = std::make_unique<BaselineTurns>();
    return baselines_->Start(baselineDevice_, why);
}

// Runs after a partial SetUp too, so each step checks whether its resource was obtained.
PipeCardRig::~PipeCardRig() {
    if (portOpen_) {
        api_.CloseCommPort();
    }
    // The entry points are still null if SetUp failed before binding the DLL.
    if (api_.RegisterAddRcvData != nullptr) {
        api_.RegisterAddRcvData(nullptr);
        api_.RegisterHandleRcvData(nullptr);
    }
    // The feeder's thread is joined first, as its write may still be using a pipe and event closed
    // below.
    feeder_.reset();
    baselines_.reset();
    CloseIfOpen(&baselineDevice_);
    CloseIfOpen(&link_);
    for (PipeEnd* end : {&portEnd_, &baselineEnd_}) {
        CloseIfOpen(&end->pipe);
        CloseIfOpen(&end->written);
    }
    if (cardRegistered_) {
        std::string error;
        if (!RemoveCard(0, &error)) {
            fprintf(stderr, "e2e_bench: removing the card: %s\n", error.c_str());
        }
    }
    registryLock_.Release();
}

LoopResult PipeCardRig::Failed(std::string why) {
    broken_ = true;
    LoopResult failed;
    failed.why = std::move(why);
    return failed;
}

LoopResult PipeCardRig::Run(Loop loop, const BenchStream& stream) {
    if (broken_) {
        LoopResult refused;
        refused.why = "an earlier run failed";
        return refused;
    }
    SetPacketsPerRun(stream.packets);
    const std::vector<uint8_t>& bytes = stream.bytes;
    const double deadline = NowSeconds() + LIMIT_SECONDS;
    const bool baseline = loop != Loop::Transport;
    if (baseline) {
        baselines_->Post(loop, bytes, deadline);
        const std::vector<uint8_t> doorbell(DOORBELL_EVENT, DOORBELL_EVENT + sizeof DOORBELL_EVENT);
        // Sent through the port's instance, whose reader is the receive thread that must run the
        // posted loop.
        if (!WriteWhole(portEnd_.pipe, portEnd_.written, doorbell, deadline) ||
            !baselines_->WaitStarted(LIMIT)) {
            return Failed("the receive thread did not take the doorbell");
        }
    }
    // The feeder's pause before the first byte lets the loop park in its
    // first read: the pipe cannot tell when it has.
    const PipeEnd end = baseline ? baselineEnd_ : portEnd_;
    // The handles are copied but the bytes are only referenced, so the stream has to outlive the
    // write.
    feeder_->Post(
        [end, &bytes, deadline] { return WriteWhole(end.pipe, end.written, bytes, deadline); });
    const LoopRun loopRun = baseline ? baselines_->WaitDone(LIMIT) : LoopRun{};
    // Bare reads give the handlers no packets, so waiting for a tally would only run into the
    // limit.
    const RunTally tally = loop == Loop::BareReads ? RunTally{} : TakeRunTally(LIMIT);
    const StreamFeeder::Fed fed = feeder_->WaitFed(LIMIT);
    if (!fed.ok) {
        return Failed("writing the stream into the pipe failed");
    }
    if (baseline && !loopRun.ok) {
        return Failed("a baseline loop did not get the whole stream within the limit");
    }
    if (loop != Loop::BareReads && (!tally.complete || tally.bytes != bytes.size())) {
        return Failed("the handlers were not given exactly the packets sent within the limit");
    }
    LoopResult run;
    run.ok = true;
    // Bare reads end at the loop's own stamp, the others when the handlers got the last packet.
    run.seconds = (loop == Loop::BareReads ? loopRun.endSeconds : tally.lastPacketSeconds) -
                  fed.firstByteSeconds;
    // For the transport this is just LoopRun's default, as the DLL's reads are not counted here.
    run.reads = loopRun.reads;
    return run;
}
