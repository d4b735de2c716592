/*
 * Plays the far end of a card over a named pipe: one server thread listens on several pipe
 * instances, takes what clients write and sends them queued chunks with overlapped I/O. Public
 * methods run on the caller's thread and reach the server thread through state under mutex_ plus
 * the wake_ event; Ask posts one request and waits until ServeRequest has counted it. While the
 * thread runs, pipe operations are issued and cancelled by it alone. Start comes first; Stop ends
 * the thread before the instances are destroyed.
 */
#include "pipe_card_server.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Both the size of each instance's buffer and the most one read takes. A client write of 100000
// bytes therefore arrives in at least two pieces.
constexpr DWORD kReceiveBufferSize = 64 * 1024;
// The server thread answers within this once asked to stop; beyond it the
// process is wedged and a hang is worse than an abort.
constexpr DWORD kStopLimitMs = 10000;

// Must come before any cleanup call, since it reads the last error when it runs.
std::string Failure(const char* call) {
    char text[96];
    snprintf(text, sizeof text, "%s failed with error %lu", call, GetLastError());
    return text;
}

// CreateEventA reports failure with null and CreateNamedPipeA with INVALID_HANDLE_VALUE, so both
// count as not open. The handle is set to null afterwards, which makes a second call harmless.
void CloseIfOpen(HANDLE* object) {
    if (*object != nullptr && *object != INVALID_HANDLE_VALUE) {
        CloseHandle(*object);
    }
    *object = nullptr;
}

// A zero timeout only looks. The instance events are manual-reset, so looking does not use up the
// signal.
bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

// One pipe instance with the operations running on it. The system writes into io, write and
// received while an operation is pending, so an Instance must stay at its address until then;
// instances_ holds it by pointer for that reason.
struct PipeCardServer::Instance {
    enum class State { Idle, Listening, Connected };

    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED io{};  // the connect while listening, the read while connected
    OVERLAPPED write{};
    State state = State::Idle;
    // Set when a call answers ERROR_IO_PENDING, cleared once its result is fetched or the
    // operation is cancelled. Run waits only on events whose flag is set, so a signal left over
    // from a finished operation is ignored.
    bool ioPending = false;
    bool writePending = false;
    uint64_t serial = 0;  // order of connection: the newest client takes what is sent
    Bytes received = Bytes(kReceiveBufferSize);
    // Holds the chunk being written, which has to outlive a pending WriteFile.
    Bytes sending;

    // Closes handles only. Pending operations must have ended by now, which Run sees to by
    // recycling every instance before the thread exits.
    ~Instance() {
        CloseIfOpen(&pipe);
        CloseIfOpen(&io.hEvent);
        CloseIfOpen(&write.hEvent);
    }
};

PipeCardServer::PipeCardServer() = default;

PipeCardServer::~PipeCardServer() { Stop(); }

std::string PipeCardServer::PipePath(const std::string& pipeName) {
    return "\\\\.\\pipe\\" + pipeName;
}

// The same pipe as PipePath names, in the form an NT symbolic link can target. Widening char by
// char suits ASCII names only.
std::wstring PipeCardServer::PipeNtName(const std::string& pipeName) {
    const std::string name = "\\Device\\NamedPipe\\" + pipeName;
    return std::wstring(name.begin(), name.end());
}

// Expects a server that is not running, since wake_ and thread_ are overwritten. Each failure
// undoes what was set up before it.
bool PipeCardServer::Start(const std::string& pipeName, const PipeCardOptions& options,
                           std::string* error, Sink sink) {
    options_ = options;
    // Set before the thread exists. The sink runs on the server thread, so it must not call Stop
    // or a method that goes through Ask: it would be waiting for itself. Send only queues and may
    // be called.
    sink_ = std::move(sink);
    const std::string path = PipePath(pipeName);
    for (int i = 0; i < options.instances; ++i) {
        auto instance = std::make_unique<Instance>();
        // The first instance claims the name: a stale server of the same
        // name makes this fail instead of sharing clients with it.
        const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                               (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        instance->pipe = CreateNamedPipeA(
            path.c_str(), openMode,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, options.sendBufferSize, options.receiveBufferSize, 0,
            nullptr);
        if (instance->pipe == INVALID_HANDLE_VALUE) {
            *error = Failure("CreateNamedPipeA");
            // Destroying the instances closes the pipes and events made so far.
            instances_.clear();
            return false;
        }
        // Manual-reset, so a completion stays visible to both Run's wait and CatchUp's look.
        instance->io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        instance->write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (instance->io.hEvent == nullptr || instance->write.hEvent == nullptr) {
            *error = Failure("CreateEventA");
            instances_.clear();
            return false;
        }
        instances_.push_back(std::move(instance));
    }
    // Auto-reset: one wait consumes it, and several signals before that wait merge into one. Run
    // therefore looks at the shared state after a wake-up and does not count signals.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (wake_ == nullptr) {
        *error = Failure("CreateEventA");
        instances_.clear();
        return false;
    }
    // Needs no lock, as the server thread is not there yet.
    stopping_ = false;
    thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (thread_ == nullptr) {
        *error = Failure("CreateThread");
        CloseIfOpen(&wake_);
        instances_.clear();
        return false;
    }
    // The first request is served only once every instance listens.
    if (!Settle(std::chrono::milliseconds(kStopLimitMs))) {
        *error = "the pipe server did not start listening";
        Stop();
        return false;
    }
    return true;
}

// Can be called again, or without a successful Start: every step then finds nothing to do.
void PipeCardServer::Stop() {
    if (thread_ != nullptr) {
        {
            std::lock_guard<TestLock> lock(mutex_);
            stopping_ = true;
        }
        SetEvent(wake_);
        if (WaitForSingleObject(thread_, kStopLimitMs) != WAIT_OBJECT_0) {
            fprintf(stderr, "pipe card server: the server thread does not stop\n");
            std::abort();
        }
        CloseIfOpen(&thread_);
    }
    // Only after the thread has ended, because Run uses the instances and their buffers until its
    // last step.
    instances_.clear();
    CloseIfOpen(&wake_);
    std::lock_guard<TestLock> lock(mutex_);
    connected_ = 0;
    request_ = Request::None;
    changed_.NotifyAll();
}

// Chunks wait in the queue until a client is connected. Each call also clears the failure of an
// earlier send, so WaitSent speaks for what was queued since.
void PipeCardServer::Send(std::vector<Bytes> chunks) {
    {
        std::lock_guard<TestLock> lock(mutex_);
        sendFailed_ = false;
        for (Bytes& chunk : chunks) {
            // An empty chunk would become a zero-byte write, so it is dropped.
            if (!chunk.empty()) {
                toSend_.push_back(std::move(chunk));
            }
        }
    }
    SetEvent(wake_);
}

// True only if the queue is empty, no write is in flight and nothing failed. A failed send ends
// the wait early with false.
bool PipeCardServer::WaitSent(std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(mutex_);
    changed_.WaitFor(mutex_, limit,
                     [this] { return sendFailed_ || (toSend_.empty() && !sendInFlight_); });
    return !sendFailed_ && toSend_.empty() && !sendInFlight_;
}

bool PipeCardServer::Silence(std::chrono::milliseconds limit) {
    return Ask(Request::Silence, limit);
}

PipeSendStats PipeCardServer::SendStats() const {
    std::lock_guard<TestLock> lock(mutex_);
    return stats_;
}

// Counts all bytes captured so far, not those since the last call. With a sink set, nothing is
// captured and only a count of 0 is reached.
bool PipeCardServer::WaitCaptured(std::size_t count, std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(mutex_);
    return changed_.WaitFor(mutex_, limit, [&] { return captured_.size() >= count; });
}

Bytes PipeCardServer::Captured() const {
    std::lock_guard<TestLock> lock(mutex_);
    return captured_;
}

std::size_t PipeCardServer::ConnectionCount() const {
    std::lock_guard<TestLock> lock(mutex_);
    return connections_;
}

// connections is compared with the running total, so a caller waiting for the third client to come
// and go passes 3. Without it, the moment before a client connects would look like the moment
// after it left.
bool PipeCardServer::WaitClientsGone(std::size_t connections, std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(mutex_);
    return changed_.WaitFor(mutex_, limit,
                            [&] { return connections_ >= connections && connected_ == 0; });
}

bool PipeCardServer::DisconnectClients(std::chrono::milliseconds limit) {
    return Ask(Request::Disconnect, limit);
}

bool PipeCardServer::Settle(std::chrono::milliseconds limit) { return Ask(Request::Settle, limit); }

bool PipeCardServer::StopTaking(std::chrono::milliseconds limit) {
    return Ask(Request::StopTaking, limit);
}

bool PipeCardServer::ResumeTaking(std::chrono::milliseconds limit) {
    return Ask(Request::ResumeTaking, limit);
}

// Nothing signals a client's write that waits for a read: the pipes are
// looked at until one holds bytes.
bool PipeCardServer::WaitForUntakenWrite(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!Ask(Request::Peek, limit)) {
            return false;
        }
        {
            std::lock_guard<TestLock> lock(mutex_);
            // untaken_ is the sum over all connected instances as of the Peek just served.
            if (untaken_ > 0) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Sleep(1);
    }
}

// Gives the list in the form CountProcessHandles takes as its exclusions. The handles are set by
// Start and released by Stop, so call it between the two.
void PipeCardServer::AppendOwnHandles(std::vector<HANDLE>* handles) const {
    for (const auto& instance : instances_) {
        handles->push_back(instance->pipe);
        handles->push_back(instance->io.hEvent);
        handles->push_back(instance->write.hEvent);
    }
    if (wake_ != nullptr) {
        handles->push_back(wake_);
    }
    if (thread_ != nullptr) {
        handles->push_back(thread_);
    }
}

// One request at a time: waits for the slot, posts, waits for it served.
bool PipeCardServer::Ask(Request request, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::lock_guard<TestLock> lock(mutex_);
    if (thread_ == nullptr || stopping_ ||
        !changed_.WaitUntil(mutex_, deadline, [this] { return request_ == Request::None; })) {
        return false;
    }
    request_ = request;
    // With 4 requests served the ticket is 5, and this request is done when the count reaches 5.
    // Waiting for request_ to become None instead could miss it, since another caller may post a
    // request first.
    const uint64_t ticket = requestsServed_ + 1;
    SetEvent(wake_);
    // After a timeout the request stays posted and may still be served; the next Ask waits for
    // that before posting its own.
    return changed_.WaitUntil(mutex_, deadline, [&] { return requestsServed_ >= ticket; });
}

DWORD WINAPI PipeCardServer::ThreadMain(LPVOID server) {
    static_cast<PipeCardServer*>(server)->Run();
    return 0;
}

void PipeCardServer::Run() {
    // Every instance is set listening before the loop can serve a request, which is what Start's
    // Settle relies on.
    for (auto& instance : instances_) {
        Listen(*instance);
    }
    struct Waiting {
        Instance* instance;
        bool isWrite;
    };
    std::vector<HANDLE> handles;
    std::vector<Waiting> waiting;
    for (;;) {
        // Both lists are rebuilt each round with matching indexes: slot 0 is wake_, and slot n
        // belongs to waiting[n]. When several are signalled the lowest index wins, so requests and
        // Stop go before completions.
        handles.assign(1, wake_);
        waiting.assign(1, Waiting{nullptr, false});
        for (auto& instance : instances_) {
            if (instance->ioPending) {
                handles.push_back(instance->io.hEvent);
                waiting.push_back(Waiting{instance.get(), false});
            }
            if (instance->writePending) {
                handles.push_back(instance->write.hEvent);
                waiting.push_back(Waiting{instance.get(), true});
            }
        }
        // The server's own idle wait: Stop() always wakes it.
        const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                   handles.data(), FALSE, INFINITE);
        const DWORD index = woken - WAIT_OBJECT_0;
        // WAIT_FAILED is a huge value and lands here too, which ends the loop.
        if (index >= handles.size()) {
            break;
        }
        if (index == 0) {
            bool stopping;
            {
                std::lock_guard<TestLock> lock(mutex_);
                stopping = stopping_;
            }
            if (stopping) {
                break;
            }
            ServeRequest();
        } else {
            Complete(*waiting[index].instance, waiting[index].isWrite);
        }
        // Runs after every wake-up, because each kind can make a write possible: a Send, a client
        // that connected, or a finished write with more chunks queued.
        IssueWrite();
    }
    for (auto& instance : instances_) {
        Recycle(*instance);
    }
    // Lets a WaitSent that is still waiting see an empty queue.
    std::lock_guard<TestLock> lock(mutex_);
    toSend_.clear();
    sendInFlight_ = false;
    changed_.NotifyAll();
}

// Carries out the posted request without holding mutex_, which the helpers lock themselves, and
// only then reports it served.
void PipeCardServer::ServeRequest() {
    Request request;
    {
        std::lock_guard<TestLock> lock(mutex_);
        request = request_;
    }
    switch (request) {
        case Request::Disconnect:
            for (auto& instance : instances_) {
                if (instance->state == Instance::State::Connected) {
                    Recycle(*instance);
                    Listen(*instance);
                }
            }
            break;
        case Request::Settle:
            CatchUp();
            break;
        case Request::Silence:
            for (auto& instance : instances_) {
                // Unlike Recycle this does not go through FailSend: a send cut off by Silence does
                // not count as failed.
                CancelWrite(*instance);
            }
            {
                std::lock_guard<TestLock> lock(mutex_);
                toSend_.clear();
                sendInFlight_ = false;
            }
            break;
        case Request::StopTaking:
            // Also stops IssueRead for clients that connect later; they stay connected without a
            // pending read.
            taking_ = false;
            for (auto& instance : instances_) {
                if (instance->state == Instance::State::Connected) {
                    CancelRead(*instance);
                }
            }
            break;
        case Request::ResumeTaking:
            taking_ = true;
            for (auto& instance : instances_) {
                // A read that is still pending must not be issued twice on the same io record.
                if (instance->state == Instance::State::Connected && !instance->ioPending) {
                    IssueRead(*instance);
                }
            }
            break;
        case Request::Peek: {
            DWORD untaken = 0;
            for (auto& instance : instances_) {
                DWORD available = 0;
                if (instance->state == Instance::State::Connected &&
                    PeekNamedPipe(instance->pipe, nullptr, 0, nullptr, &available, nullptr)) {
                    untaken += available;
                }
            }
            // Locked to the end of this case only; the lock below is taken afresh.
            std::lock_guard<TestLock> lock(mutex_);
            untaken_ = untaken;
            break;
        }
        // A wake-up from Send carries no request, and counting it would complete someone else's
        // ticket too early.
        case Request::None:
            return;
    }
    std::lock_guard<TestLock> lock(mutex_);
    request_ = Request::None;
    ++requestsServed_;
    changed_.NotifyAll();
}

// An operation of the instance has completed (its event is signalled).
void PipeCardServer::Complete(Instance& instance, bool isWrite) {
    DWORD count = 0;
    if (isWrite) {
        instance.writePending = false;
        // FALSE does not wait: the event has already told that the operation is over.
        if (!GetOverlappedResult(instance.pipe, &instance.write, &count, FALSE)) {
            FailSend();
            return;
        }
        // Chunks may still be queued, in which case WaitSent keeps waiting and Run's IssueWrite
        // takes the next one.
        std::lock_guard<TestLock> lock(mutex_);
        sendInFlight_ = false;
        changed_.NotifyAll();
        return;
    }
    instance.ioPending = false;
    const BOOL succeeded = GetOverlappedResult(instance.pipe, &instance.io, &count, FALSE);
    if (instance.state == Instance::State::Listening) {
        if (succeeded) {
            OnConnected(instance);
        } else {
            // A connect that failed leaves the pipe in need of a reset before it can listen again.
            Recycle(instance);
            Listen(instance);
        }
        return;
    }
    if (!succeeded) {
        // The client closed its end, or was disconnected.
        Recycle(instance);
        Listen(instance);
        return;
    }
    // Deliver comes before the next read, which reuses the same buffer.
    Deliver(instance, count);
    IssueRead(instance);
}

// Leaves a connect pending or goes straight on to OnConnected. If two attempts bring neither, the
// instance stays Idle until a Settle tries again through CatchUp.
void PipeCardServer::Listen(Instance& instance) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        ResetEvent(instance.io.hEvent);
        if (ConnectNamedPipe(instance.pipe, &instance.io)) {
            OnConnected(instance);
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            instance.state = Instance::State::Listening;
            instance.ioPending = true;
            return;
        }
        if (error == ERROR_PIPE_CONNECTED) {
            // A client came between the last disconnect and this call.
            OnConnected(instance);
            return;
        }
        // ERROR_NO_DATA: a client came and went already; clear and retry.
        DisconnectNamedPipe(instance.pipe);
    }
    instance.state = Instance::State::Idle;
}

void PipeCardServer::OnConnected(Instance& instance) {
    instance.state = Instance::State::Connected;
    // Serials only grow, so ActiveClient can tell the newest connection by the largest one.
    instance.serial = ++connectSerial_;
    {
        std::lock_guard<TestLock> lock(mutex_);
        ++connected_;
        ++connections_;
        changed_.NotifyAll();
    }
    IssueRead(instance);
}

// Reads until one has to wait. A read that completes at once is delivered here and leaves
// ioPending false, so Run does not handle it a second time.
void PipeCardServer::IssueRead(Instance& instance) {
    while (taking_) {
        DWORD count = 0;
        if (ReadFile(instance.pipe, instance.received.data(), kReceiveBufferSize, &count,
                     &instance.io)) {
            Deliver(instance, count);
            continue;
        }
        if (GetLastError() == ERROR_IO_PENDING) {
            instance.ioPending = true;
            return;
        }
        // The client is gone: the instance is cleaned up and offered to the next one.
        Recycle(instance);
        Listen(instance);
        return;
    }
}

void PipeCardServer::Deliver(Instance& instance, DWORD count) {
    if (count == 0) {
        return;
    }
    if (sink_) {
        // Called without mutex_, so a sink can call Send. Its answer goes out in the same round of
        // Run, through IssueWrite.
        sink_(instance.received.data(), count);
        return;
    }
    std::lock_guard<TestLock> lock(mutex_);
    captured_.insert(captured_.end(), instance.received.begin(), instance.received.begin() + count);
    changed_.NotifyAll();
}

// With serials 1 and 3 connected this picks 3; once that client leaves, 1 takes what is sent. Null
// when nobody is connected.
PipeCardServer::Instance* PipeCardServer::ActiveClient() {
    Instance* newest = nullptr;
    for (auto& instance : instances_) {
        if (instance->state == Instance::State::Connected &&
            (newest == nullptr || instance->serial > newest->serial)) {
            newest = instance.get();
        }
    }
    return newest;
}

void PipeCardServer::IssueWrite() {
    Instance* client = ActiveClient();
    // One write at a time per client keeps the chunks in order and the sending buffer untouched
    // while in use.
    if (client == nullptr || client->writePending) {
        return;
    }
    for (;;) {
        {
            std::lock_guard<TestLock> lock(mutex_);
            if (toSend_.empty()) {
                sendInFlight_ = false;
                changed_.NotifyAll();
                return;
            }
            client->sending = std::move(toSend_.front());
            toSend_.pop_front();
            // Set under the same lock that empties the queue; otherwise WaitSent could see an
            // empty queue and no write just before the last chunk is written.
            sendInFlight_ = true;
        }
        DWORD written = 0;
        if (WriteFile(client->pipe, client->sending.data(),
                      static_cast<DWORD>(client->sending.size()), &written, &client->write)) {
            std::lock_guard<TestLock> lock(mutex_);
            // The write finished at once. sendInFlight_ stays true until the next pass finds the
            // queue empty or starts another write.
            ++stats_.intoPendingRead;
            continue;
        }
        if (GetLastError() == ERROR_IO_PENDING) {
            client->writePending = true;
            std::lock_guard<TestLock> lock(mutex_);
            ++stats_.waitedForRead;
            // sendInFlight_ remains set; Complete, or a cancel, clears it.
            return;
        }
        // Drops the remaining chunks, but leaves the instance connected; its read or a later
        // CatchUp notices that the client has gone.
        FailSend();
        return;
    }
}

void PipeCardServer::CancelWrite(Instance& instance) {
    if (!instance.writePending) {
        return;
    }
    DWORD count = 0;
    CancelIoEx(instance.pipe, &instance.write);
    // TRUE waits until the system has let go of the write record and the buffer. CancelIoEx alone
    // only asks for the cancel.
    GetOverlappedResult(instance.pipe, &instance.write, &count, TRUE);
    instance.writePending = false;
}

void PipeCardServer::FailSend() {
    std::lock_guard<TestLock> lock(mutex_);
    toSend_.clear();
    sendInFlight_ = false;
    sendFailed_ = true;
    changed_.NotifyAll();
}

// Ends the instance's pending read or connect; what a read took is kept.
void PipeCardServer::CancelRead(Instance& instance) {
    if (!instance.ioPending) {
        return;
    }
    DWORD count = 0;
    CancelIoEx(instance.pipe, &instance.io);
    // The read may have completed before the cancel reached it; then done is true and count holds
    // bytes that would otherwise be lost.
    const BOOL done = GetOverlappedResult(instance.pipe, &instance.io, &count, TRUE);
    instance.ioPending = false;
    // A connect that got through in the same way has no bytes to deliver, hence the check of the
    // state.
    if (done && instance.state == Instance::State::Connected) {
        Deliver(instance, count);
    }
}

// Ends whatever the instance is doing and leaves it idle and disconnected;
// what the client wrote before it went is still taken.
void PipeCardServer::Recycle(Instance& instance) {
    CancelRead(instance);
    if (instance.writePending) {
        CancelWrite(instance);
        // The client went with a chunk unfinished, so WaitSent has to report failure.
        FailSend();
    }
    if (instance.state == Instance::State::Connected) {
        std::lock_guard<TestLock> lock(mutex_);
        --connected_;
        changed_.NotifyAll();
    }
    // DisconnectNamedPipe makes the instance usable for another ConnectNamedPipe. A Listening one
    // needs it too, as a client may have connected while the connect was being cancelled.
    if (instance.state != Instance::State::Idle) {
        DisconnectNamedPipe(instance.pipe);
    }
    instance.state = Instance::State::Idle;
}

// Completions that have happened but not been looked at yet are taken
// first; then a client that has closed its end (a peek fails) gives its
// instance back, and every idle instance listens again.
void PipeCardServer::CatchUp() {
    for (auto& instance : instances_) {
        // The flag is checked first, since the event of a finished operation can still be
        // signalled.
        if (instance->writePending && IsSignalled(instance->write.hEvent)) {
            Complete(*instance, true);
        }
        if (instance->ioPending && IsSignalled(instance->io.hEvent)) {
            Complete(*instance, false);
        }
        // With taking stopped no read is pending that could fail, so this peek is how a departed
        // client is noticed.
        if (instance->state == Instance::State::Connected &&
            !PeekNamedPipe(instance->pipe, nullptr, 0, nullptr, nullptr, nullptr)) {
            Recycle(*instance);
        }
        // Comes last, so that an instance recycled just above listens again within the same
        // request.
        if (instance->state == Instance::State::Idle) {
            Listen(*instance);
        }
    }
}
