// Cards backed by a real byte stream (a socket, a socketpair end, a pty
// master). Reads and writes are tried on the stream as they start. One that
// pends is finished by whoever is there first: a thread that waits for that
// read sleeps on the stream itself and reads what comes, without the lock
// (WaitOnStreamRead), as a driver completes a read in the sender's time and
// wakes only the waiter, who looks at the stream for a while before it
// sleeps (STREAM_LOOK); otherwise the card's service thread. That thread
// watches, edge-triggered, only what is pending and not watched by a waiter
// (bytes for a read, room for a write), so that a silent stream, one that is
// not read, or one whose reader waits on it costs it nothing; a wake pipe
// tells it to stop.
//
// While reads are pending the service thread also wakes once a tick. A read
// that pends then is left to that tick instead of being watched at once:
// its caller nearly always waits on it next, and watching it only to stop
// again microseconds later would cost two epoll_ctl calls under the lock
// per read. A read nobody waits on is watched from the next tick on.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "card.h"

namespace standin::detail {

struct StreamEnd {
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int watcher = -1;      // epoll: the stream edge-triggered, the wake pipe
    int pollWake = -1;     // eventfd: a change for the thread in WaitOnStreamRead
    bool isSocket = true;  // send() with MSG_NOSIGNAL; write() otherwise
    // What the service thread watches the stream for (epoll events).
    std::uint32_t watched = EPOLLET;
    // A thread waits on the stream in WaitOnStreamRead: it, not the service
    // thread, serves the reads meanwhile.
    bool readPolled = false;
    // The service thread sleeps at most a tick, and the pending read is left
    // to it unwatched until then unless a waiter takes it up.
    bool ticking = false;
    bool readLeftToTick = false;
    // That thread reads the stream into landing without the lock: nobody
    // else reads it meanwhile.
    bool reading = false;
    std::vector<std::uint8_t> landing;
    // What such a read took, kept for the next read in line (the read it
    // was meant for may have been cancelled meanwhile), as a driver keeps
    // what it has received.
    std::vector<std::uint8_t> carried;
    // A WriteFile sends without the lock: nothing else sends meanwhile.
    bool sending = false;
    // Once the stream has ended or failed, every later read fails with this.
    DWORD readFailure = ERROR_SUCCESS;
    bool stopping = false;
    std::thread thread;

    ~StreamEnd() { CloseAll(); }
    void CloseAll() {
        for (int* end : {&fd, &wakeRead, &wakeWrite, &watcher, &pollWake}) {
            if (*end >= 0) {
                close(*end);
                *end = -1;
            }
        }
    }
};

namespace {

// How late the service thread watches a pending read that nobody waits on.
constexpr std::chrono::milliseconds READ_TICK{20};

// How long a thread waiting for a read looks at the stream before it
// sleeps. While traffic flows the next bytes mostly come within it (a
// command's answer through btvirt takes some 30 to 90 us), and each sleep it
// saves is a wake-up: on machines whose idle processors halt at once that
// costs the sender 10 us and this thread 20 to 50 us more before it runs.
// It costs CPU only while traffic flows, at most this long after each read.
constexpr std::chrono::microseconds STREAM_LOOK{150};
// How long the look pauses between two polls, without touching the stream.
// Each poll() reads the socket's state, which the next send() to the stream
// then finds in another processor's cache: polling back to back made the
// other side's sends to the card take 2.3 us instead of 1.4 us.
constexpr std::chrono::microseconds STREAM_LOOK_PACE{10};

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool MakeCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Sends what the stream takes without blocking. ERROR_SUCCESS also when
// only part went out; io.transferred says how much. ERROR_NOACCESS when the
// stream could not read the buffer.
DWORD SendSome(StreamEnd& stream, PendingIo& io) {
    while (io.transferred < io.size) {
        const std::uint8_t* from = io.writeData + io.transferred;
        const std::size_t left = io.size - io.transferred;
        ssize_t sent = stream.isSocket ? send(stream.fd, from, left, MSG_NOSIGNAL)
                                       : write(stream.fd, from, left);
        if (sent < 0 && stream.isSocket && errno == ENOTSOCK) {
            stream.isSocket = false;
            continue;
        }
        if (sent > 0) {
            io.transferred += static_cast<DWORD>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ERROR_SUCCESS;
        }
        if (sent < 0 && errno == EFAULT) {
            return ERROR_NOACCESS;
        }
        return sent < 0 && (errno == EPIPE || errno == ECONNRESET) ? ERROR_BROKEN_PIPE
                                                                   : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

// A buffer that turned unreadable after its write started is the device's
// failure, as it was before.
DWORD CompletionError(DWORD sendError) {
    return sendError == ERROR_NOACCESS ? ERROR_GEN_FAILURE : sendError;
}

// How one read(2) into a read's buffer came out.
struct StreamRead {
    bool gotBytes;
    DWORD count;
};

// Lock held. Nothing waiting is no failure; the end of the stream or an
// error is remembered for every later read.
StreamRead ReadStream(StreamEnd& stream, const PendingIo& io) {
    const ssize_t got = read(stream.fd, io.readBuffer, io.size);
    if (got > 0) {
        return {true, static_cast<DWORD>(got)};
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return {false, 0};
    }
    stream.readFailure = got == 0 ? ERROR_BROKEN_PIPE : ERROR_GEN_FAILURE;
    return {false, 0};
}

// Lock held. The bytes carried over first, then the stream's, unless a
// waiter is reading it.
StreamRead TakeBytes(StreamEnd& stream, const PendingIo& io) {
    if (!stream.carried.empty()) {
        const DWORD count =
            static_cast<DWORD>(std::min<std::size_t>(io.size, stream.carried.size()));
        std::memcpy(io.readBuffer, stream.carried.data(), count);
        stream.carried.erase(stream.carried.begin(), stream.carried.begin() + count);
        return {true, count};
    }
    if (stream.reading) {
        return {false, 0};
    }
    return ReadStream(stream, io);
}

// Lock held. Once the stream has ended or failed and nothing is carried,
// every pending read fails. True if one did.
bool FailReadsAfterEnd(Card& card, const StreamEnd& stream) {
    if (card.pendingReads.empty() || !stream.carried.empty() ||
        stream.readFailure == ERROR_SUCCESS) {
        return false;
    }
    CompleteMatching(card.pendingReads, stream.readFailure, [](const PendingIo&) { return true; });
    return true;
}

// Lock held. Completes the oldest pending read with what one read(2) gives.
// True if an I/O completed.
bool ServeReads(Card& card, StreamEnd& stream) {
    if (card.pendingReads.empty() ||
        (stream.readFailure != ERROR_SUCCESS && stream.carried.empty())) {
        return false;
    }
    PendingIo& io = card.pendingReads.front();
    const StreamRead read = TakeBytes(stream, io);
    if (read.gotBytes) {
        CompleteIo(io, ERROR_SUCCESS, read.count);
        card.pendingReads.pop_front();
        return true;
    }
    return FailReadsAfterEnd(card, stream);
}

// Lock held. Sends pending writes in order; each completes once all of its
// bytes are out. True if an I/O completed.
bool ServeWrites(Card& card, StreamEnd& stream) {
    bool completed = false;
    if (stream.sending) {
        return false;  // the sender serves the queue when its send ends
    }
    while (!card.pendingWrites.empty()) {
        PendingIo& io = card.pendingWrites.front();
        const DWORD error = SendSome(stream, io);
        if (error != ERROR_SUCCESS) {
            CompleteIo(io, CompletionError(error), io.transferred);
        } else if (io.transferred == io.size) {
            AcceptWrite(card, io.writeData, io.size, io.size);
            CompleteIo(io, ERROR_SUCCESS, io.size);
        } else {
            return completed;
        }
        card.pendingWrites.pop_front();
        completed = true;
    }
    return completed;
}

// Lock held. Points the service thread at what it alone must finish: the
// reads while no waiter serves them, the writes. Asked for anew, an edge
// that is already there is reported at once.
void UpdateWatch(const Card& card, StreamEnd& stream) {
    if (card.pendingReads.empty()) {
        stream.readLeftToTick = false;
    }
    std::uint32_t wanted = EPOLLET;
    if (!card.pendingReads.empty() && !stream.readPolled && !stream.readLeftToTick) {
        wanted |= EPOLLIN | EPOLLRDHUP;
    }
    if (!card.pendingWrites.empty()) {
        wanted |= EPOLLOUT;
    }
    if (wanted == stream.watched || stream.watcher < 0) {
        return;
    }
    epoll_event edges{};
    edges.events = wanted;
    edges.data.fd = stream.fd;
    if (epoll_ctl(stream.watcher, EPOLL_CTL_MOD, stream.fd, &edges) == 0) {
        stream.watched = wanted;
    }
}

void DrainWakePipe(StreamEnd& stream) {
    char sink[64];
    while (read(stream.wakeRead, sink, sizeof sink) > 0) {
    }
}

// Edge-triggered: each change of the stream is reported once, so the
// pending I/O is served on every report until it would block. What arrives
// with no read pending stays in the stream for the next read to take at
// once.
void Serve(const std::shared_ptr<Card>& card, StreamEnd& stream) {
    State& state = Global();
    int timeout = -1;
    for (;;) {
        epoll_event changes[2];
        const int count = epoll_wait(stream.watcher, changes, 2, timeout);
        if (count < 0) {
            continue;  // EINTR; nothing else can fail on these descriptors
        }
        bool streamChanged = false;
        for (int i = 0; i < count; ++i) {
            if (changes[i].data.fd == stream.wakeRead) {
                DrainWakePipe(stream);
            } else {
                streamChanged = true;
            }
        }
        std::lock_guard<std::mutex> guard(state.mutex);
        if (stream.stopping) {
            return;
        }
        const bool tick = count == 0;
        if (tick && !stream.readPolled) {
            // Watched from now on: an edge already there is reported at once.
            stream.readLeftToTick = false;
        }
        // A wake may stand for I/O that a cancel or close left behind: serve
        // on it too, it costs one read or send that would block.
        // Reads queued behind the first are served while the stream has
        // bytes: no other edge will come for what is already there.
        bool readDone = false;
        while (!tick && ServeReads(*card, stream)) {
            readDone = true;
        }
        const bool writeDone = !tick && ServeWrites(*card, stream);
        UpdateWatch(*card, stream);
        if (readDone || writeDone || (!streamChanged && !tick)) {
            state.changed.notify_all();
        }
        stream.ticking = !card->pendingReads.empty();
        timeout = stream.ticking ? static_cast<int>(READ_TICK.count()) : -1;
    }
}

// Lock held. The card whose oldest pending read completes one of objects
// and is not waited on by another thread, or null.
std::shared_ptr<Card> StreamReadEnding(State& state,
                                       const std::vector<std::shared_ptr<Object>>& objects) {
    for (const std::shared_ptr<Card>& card : state.cards) {
        if (card->stream == nullptr || card->pendingReads.empty()) {
            continue;
        }
        const StreamEnd& stream = *card->stream;
        if (stream.readPolled || stream.stopping || stream.readFailure != ERROR_SUCCESS ||
            stream.pollWake < 0) {
            continue;
        }
        const PendingIo& oldest = card->pendingReads.front();
        const Object* completes =
            oldest.event != nullptr ? oldest.event.get() : static_cast<Object*>(oldest.file.get());
        for (const std::shared_ptr<Object>& object : objects) {
            if (object.get() == completes) {
                return card;
            }
        }
    }
    return nullptr;
}

int PollTimeout(const std::chrono::steady_clock::time_point* deadline) {
    if (deadline == nullptr) {
        return -1;
    }
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded up: waking before the deadline would only sleep again.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return milliseconds > 0x7fffffff ? 0x7fffffff : static_cast<int>(milliseconds);
}

void PauseUntil(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// Looks at the stream without sleeping for up to STREAM_LOOK, never past
// the deadline, before it sleeps in poll(). The poll()'s result.
int PollLookingFirst(pollfd (&sleepers)[2], const std::chrono::steady_clock::time_point* deadline) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lookEnd = Clock::now() + STREAM_LOOK;
    if (deadline != nullptr && *deadline < lookEnd) {
        lookEnd = *deadline;
    }
    for (;;) {
        const int ready = poll(sleepers, 2, 0);
        if (ready != 0) {
            return ready;
        }
        const Clock::time_point now = Clock::now();
        if (now >= lookEnd) {
            return poll(sleepers, 2, PollTimeout(deadline));
        }
        PauseUntil(std::min(now + STREAM_LOOK_PACE, lookEnd));
    }
}

bool WatchStream(StreamEnd& stream) {
    stream.watcher = epoll_create1(EPOLL_CLOEXEC);
    epoll_event streamEdges{};
    streamEdges.events = stream.watched;
    streamEdges.data.fd = stream.fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = stream.wakeRead;
    return stream.watcher >= 0 &&
           epoll_ctl(stream.watcher, EPOLL_CTL_ADD, stream.fd, &streamEdges) == 0 &&
           epoll_ctl(stream.watcher, EPOLL_CTL_ADD, stream.wakeRead, &wake) == 0;
}

}  // namespace

StartOutcome StartStreamRead(Card& card, PendingIo& io) {
    StreamEnd& stream = *card.stream;
    CountRead(card, io.size);
    if (stream.readFailure != ERROR_SUCCESS && stream.carried.empty()) {
        return FailedNow(stream.readFailure);
    }
    if (io.size == 0) {
        return CompletedNow(0);
    }
    // Bytes already waiting complete the read at once, as a named pipe
    // does; reads queued behind others keep their order.
    if (card.pendingReads.empty()) {
        const StreamRead read = TakeBytes(stream, io);
        if (read.gotBytes) {
            return CompletedNow(read.count);
        }
        if (stream.readFailure != ERROR_SUCCESS) {
            return FailedNow(stream.readFailure);
        }
    }
    // A waiter or the service thread hears of the bytes when they come.
    const bool first = card.pendingReads.empty();
    card.pendingReads.push_back(std::move(io));
    if (first && !stream.readPolled) {
        stream.readLeftToTick = true;
        if (!stream.ticking) {
            // The service thread sleeps without a timeout: it starts ticking.
            stream.ticking = true;
            WakeStream(stream);
        }
    }
    UpdateWatch(card, stream);
    return PendingNow();
}

bool StreamSendsAtOnce(const Card& card) {
    return card.pendingWrites.empty() && !card.stream->sending;
}

StartOutcome StartStreamWrite(std::unique_lock<std::mutex>& lock, Card& card, PendingIo& io) {
    // The card, and so its stream, outlives the call: the caller holds it.
    StreamEnd* const stream = card.stream.get();
    ++card.writesIssued;
    if (!StreamSendsAtOnce(card)) {
        // Sent when the writes before it are.
        card.pendingWrites.push_back(std::move(io));
        UpdateWatch(card, *stream);
        return PendingNow();
    }
    // Sent without the lock: sending wakes the peer, and the other threads
    // need the lock meanwhile. Writes that start meanwhile queue behind.
    stream->sending = true;
    lock.unlock();
    const DWORD error = SendSome(*stream, io);
    lock.lock();
    stream->sending = false;
    State& state = Global();
    if (stream->stopping) {
        state.changed.notify_all();  // StopStream waits for the send to end
    }
    StartOutcome outcome = PendingNow();
    if (error == ERROR_NOACCESS && io.transferred == 0 && io.sendProbes) {
        // Nothing was sent: refused as the probe would have refused it.
        --card.writesIssued;
        outcome = RefusedNow();
    } else if (error != ERROR_SUCCESS) {
        outcome = FailedNow(CompletionError(error));
    } else if (io.transferred == io.size) {
        outcome = CompletedNow(AcceptWrite(card, io.writeData, io.size, io.size));
    } else if (card.Gone() || stream->stopping) {
        CompleteIo(io, ERROR_DEVICE_NOT_CONNECTED, io.transferred);
        state.changed.notify_all();
    } else if (std::find(card.openFiles.begin(), card.openFiles.end(), io.file.get()) ==
               card.openFiles.end()) {
        // Its handle was closed meanwhile.
        CompleteIo(io, ERROR_OPERATION_ABORTED, io.transferred);
        state.changed.notify_all();
    } else {
        // The rest goes when the stream has room, before the writes queued
        // behind it.
        card.pendingWrites.push_front(std::move(io));
    }
    if (!stream->stopping && ServeWrites(card, *stream)) {
        state.changed.notify_all();
    }
    UpdateWatch(card, *stream);
    return outcome;
}

void WakeStream(StreamEnd& stream) {
    if (stream.wakeWrite >= 0) {
        const char poke = 1;
        // A full pipe already wakes the thread.
        [[maybe_unused]] const ssize_t ignored = write(stream.wakeWrite, &poke, 1);
    }
}

StreamWait WaitOnStreamRead(std::unique_lock<std::mutex>& lock,
                            const std::vector<std::shared_ptr<Object>>& objects,
                            const std::chrono::steady_clock::time_point* deadline) {
    State& state = Global();
    const std::shared_ptr<Card> card = StreamReadEnding(state, objects);
    if (card == nullptr) {
        return StreamWait::NotForAStream;
    }
    const std::shared_ptr<StreamEnd> stream = card->stream;
    stream->readPolled = true;
    // The bytes that end the wait are read before the lock is taken again,
    // so that a WriteFile on another thread does not wait for the read.
    // They are carried over, and completed under the lock, into the oldest
    // read then pending, which may not be this one any more.
    const bool readsHere = stream->carried.empty();
    if (readsHere) {
        stream->reading = true;
        stream->landing.resize(card->pendingReads.front().size);
    }
    UpdateWatch(*card, *stream);
    state.changed.AddPoller(stream->pollWake);
    pollfd sleepers[2] = {{stream->fd, POLLIN | POLLRDHUP, 0}, {stream->pollWake, POLLIN, 0}};
    lock.unlock();
    const int woken = PollLookingFirst(sleepers, deadline);
    ssize_t got = -1;
    int readError = EAGAIN;
    if (readsHere && woken > 0 && sleepers[0].revents != 0) {
        got = read(stream->fd, stream->landing.data(), stream->landing.size());
        readError = errno;
    }
    lock.lock();
    state.changed.RemovePoller(stream->pollWake);
    if (woken > 0 && sleepers[1].revents != 0) {
        std::uint64_t pokes = 0;
        [[maybe_unused]] const ssize_t drained = read(stream->pollWake, &pokes, sizeof pokes);
    }
    if (readsHere) {
        stream->reading = false;
        if (got > 0) {
            stream->carried.assign(stream->landing.begin(), stream->landing.begin() + got);
        } else if (got == 0 ||
                   (readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR)) {
            stream->readFailure = got == 0 ? ERROR_BROKEN_PIPE : ERROR_GEN_FAILURE;
        }
    }
    stream->readPolled = false;
    // A read still pending after the wait (it timed out, or another object
    // ended it) is watched at once.
    stream->readLeftToTick = false;
    if (stream->stopping) {
        // StopStream waits for this thread to be off the stream.
        state.changed.notify_all();
        return StreamWait::Woken;
    }
    bool readDone = FailReadsAfterEnd(*card, *stream);
    while (ServeReads(*card, *stream)) {
        readDone = true;
    }
    UpdateWatch(*card, *stream);
    if (readDone) {
        // Others may wait on the same event or file.
        state.changed.notify_all();
    }
    return woken == 0 && !readDone ? StreamWait::TimedOut : StreamWait::Woken;
}

bool StreamServiceRunning(const StreamEnd& stream) { return stream.thread.joinable(); }

void StopStream(const std::shared_ptr<StreamEnd>& stream) {
    State& state = Global();
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        stream->stopping = true;
        WakeStream(*stream);
        ending = std::move(stream->thread);
    }
    if (ending.joinable()) {
        ending.join();
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    // A thread waiting on the stream is woken by any change, and then
    // leaves it for good.
    state.changed.notify_all();
    state.changed.wait(lock, [&stream] { return !stream->readPolled && !stream->sending; });
    stream->CloseAll();
}

}  // namespace standin::detail

namespace standin {

CardId InstallStreamCard(const CardModel& cardModel, int fd) {
    if (fd < 0 || !detail::MakeNonBlocking(fd)) {
        return NO_CARD;
    }
    auto stream = std::make_shared<detail::StreamEnd>();
    stream->fd = fd;
    int wake[2];
    if (pipe(wake) != 0) {
        return NO_CARD;  // the stream end closes fd
    }
    stream->wakeRead = wake[0];
    stream->wakeWrite = wake[1];
    for (int end : wake) {
        if (!detail::MakeNonBlocking(end) || !detail::MakeCloseOnExec(end)) {
            return NO_CARD;
        }
    }
    stream->pollWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stream->pollWake < 0 || !detail::WatchStream(*stream)) {
        return NO_CARD;
    }
    detail::StopBackgroundThreadsAtExit();

    auto card = std::make_shared<detail::Card>();
    card->stream = stream;
    detail::State& state = detail::Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    const CardId id = detail::AddCard(state, card, cardModel);
    stream->thread = std::thread([card, raw = stream.get()] { detail::Serve(card, *raw); });
    return id;
}

CardId InstallUnixSocketCard(const CardModel& cardModel, const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return NO_CARD;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return NO_CARD;
    }
    if (!detail::MakeCloseOnExec(fd) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return NO_CARD;
    }
    return InstallStreamCard(cardModel, fd);
}

}  // namespace standin
