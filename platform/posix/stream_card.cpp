// Cards backed by a real byte stream (a socket, a socketpair end, a pty
// master). Reads and writes are tried on the stream as they start; one
// service thread per card finishes those that pend. It waits, edge-triggered,
// for the stream to change (bytes arrived, room to write, hang-up), so that a
// read or write that pends needs no word to it, and a silent stream or one
// that is not read costs nothing; a wake pipe tells it to stop.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "card.h"

namespace standin::detail {

struct StreamEnd {
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int watcher = -1;      // epoll: the stream edge-triggered, the wake pipe
    bool isSocket = true;  // send() with MSG_NOSIGNAL; write() otherwise
    // Once the stream has ended or failed, every later read fails with this.
    DWORD readFailure = ERROR_SUCCESS;
    bool stopping = false;
    std::thread thread;

    ~StreamEnd() { CloseAll(); }
    void CloseAll() {
        for (int* end : {&fd, &wakeRead, &wakeWrite, &watcher}) {
            if (*end >= 0) {
                close(*end);
                *end = -1;
            }
        }
    }
};

namespace {

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool MakeCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Sends what the stream takes without blocking. ERROR_SUCCESS also when
// only part went out; io.transferred says how much.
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
        return sent < 0 && (errno == EPIPE || errno == ECONNRESET) ? ERROR_BROKEN_PIPE
                                                                   : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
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

// Lock held. Completes the oldest pending read with what one read(2) gives.
// True if an I/O completed.
bool ServeReads(Card& card, StreamEnd& stream) {
    if (card.pendingReads.empty() || stream.readFailure != ERROR_SUCCESS) {
        return false;
    }
    PendingIo& io = card.pendingReads.front();
    const StreamRead read = ReadStream(stream, io);
    if (read.gotBytes) {
        CompleteIo(io, ERROR_SUCCESS, read.count);
        card.pendingReads.pop_front();
        return true;
    }
    if (stream.readFailure != ERROR_SUCCESS) {
        CompleteMatching(card.pendingReads, stream.readFailure,
                         [](const PendingIo&) { return true; });
        return true;
    }
    return false;
}

// Lock held. Sends pending writes in order; each completes once all of its
// bytes are out. True if an I/O completed.
bool ServeWrites(Card& card, StreamEnd& stream) {
    bool completed = false;
    while (!card.pendingWrites.empty()) {
        PendingIo& io = card.pendingWrites.front();
        const DWORD error = SendSome(stream, io);
        if (error != ERROR_SUCCESS) {
            CompleteIo(io, error, io.transferred);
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
    for (;;) {
        epoll_event changes[2];
        const int count = epoll_wait(stream.watcher, changes, 2, -1);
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
        // A wake may stand for I/O that a cancel or close left behind: serve
        // on it too, it costs one read or send that would block.
        // Reads queued behind the first are served while the stream has
        // bytes: no other edge will come for what is already there.
        bool readDone = false;
        while (ServeReads(*card, stream)) {
            readDone = true;
        }
        const bool writeDone = ServeWrites(*card, stream);
        if (readDone || writeDone || !streamChanged) {
            state.changed.notify_all();
        }
    }
}

bool WatchStream(StreamEnd& stream) {
    stream.watcher = epoll_create1(EPOLL_CLOEXEC);
    epoll_event streamEdges{};
    streamEdges.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    streamEdges.data.fd = stream.fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = stream.wakeRead;
    return stream.watcher >= 0 &&
           epoll_ctl(stream.watcher, EPOLL_CTL_ADD, stream.fd, &streamEdges) == 0 &&
           epoll_ctl(stream.watcher, EPOLL_CTL_ADD, stream.wakeRead, &wake) == 0;
}

}  // namespace

StartOutcome StartStreamRead(Card& card, PendingIo io) {
    StreamEnd& stream = *card.stream;
    ++card.readsIssued;
    card.readSizes.push_back(io.size);
    if (stream.readFailure != ERROR_SUCCESS) {
        return FailedNow(stream.readFailure);
    }
    if (io.size == 0) {
        return CompletedNow(0);
    }
    // Bytes already waiting complete the read at once, as a named pipe
    // does; reads queued behind others keep their order.
    if (card.pendingReads.empty()) {
        const StreamRead read = ReadStream(stream, io);
        if (read.gotBytes) {
            return CompletedNow(read.count);
        }
        if (stream.readFailure != ERROR_SUCCESS) {
            return FailedNow(stream.readFailure);
        }
    }
    // The service thread hears of the bytes when they come.
    card.pendingReads.push_back(std::move(io));
    return PendingNow();
}

StartOutcome StartStreamWrite(Card& card, PendingIo io) {
    StreamEnd& stream = *card.stream;
    ++card.writesIssued;
    if (card.pendingWrites.empty()) {
        const DWORD error = SendSome(stream, io);
        if (error != ERROR_SUCCESS) {
            return FailedNow(error);
        }
        if (io.transferred == io.size) {
            return CompletedNow(AcceptWrite(card, io.writeData, io.size, io.size));
        }
    }
    // The service thread hears when the stream has room; a write queued
    // behind others is sent when they are.
    card.pendingWrites.push_back(std::move(io));
    return PendingNow();
}

void WakeStream(StreamEnd& stream) {
    if (stream.wakeWrite >= 0) {
        const char poke = 1;
        // A full pipe already wakes the thread.
        [[maybe_unused]] const ssize_t ignored = write(stream.wakeWrite, &poke, 1);
    }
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
    std::lock_guard<std::mutex> guard(state.mutex);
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
    if (!detail::WatchStream(*stream)) {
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
