// Cards backed by a real byte stream (a socket, a socketpair end, a pty
// master). One service thread per card waits with poll() for the stream to
// be readable while a read is pending and writable while a write is; it
// sleeps on a wake pipe otherwise, so a silent stream costs nothing.
#include <fcntl.h>
#include <poll.h>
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
    bool isSocket = true;  // send() with MSG_NOSIGNAL; write() otherwise
    // Once the stream has ended or failed, every later read fails with this.
    DWORD readFailure = ERROR_SUCCESS;
    bool stopping = false;
    std::thread thread;

    ~StreamEnd() { CloseAll(); }
    void CloseAll() {
        for (int* end : {&fd, &wakeRead, &wakeWrite}) {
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
void ServeReads(Card& card, StreamEnd& stream) {
    if (card.pendingReads.empty() || stream.readFailure != ERROR_SUCCESS) {
        return;
    }
    PendingIo& io = card.pendingReads.front();
    const StreamRead read = ReadStream(stream, io);
    if (read.gotBytes) {
        CompleteIo(io, ERROR_SUCCESS, read.count);
        card.pendingReads.pop_front();
    } else if (stream.readFailure != ERROR_SUCCESS) {
        CompleteMatching(card.pendingReads, stream.readFailure,
                         [](const PendingIo&) { return true; });
    }
}

// Lock held. Sends pending writes in order; each completes once all of its
// bytes are out.
void ServeWrites(Card& card, StreamEnd& stream) {
    while (!card.pendingWrites.empty()) {
        PendingIo& io = card.pendingWrites.front();
        const DWORD error = SendSome(stream, io);
        if (error != ERROR_SUCCESS) {
            CompleteIo(io, error, io.transferred);
        } else if (io.transferred == io.size) {
            AcceptWrite(card, io.writeData, io.size, io.size);
            CompleteIo(io, ERROR_SUCCESS, io.size);
        } else {
            return;
        }
        card.pendingWrites.pop_front();
    }
}

void DrainWakePipe(StreamEnd& stream) {
    char sink[64];
    while (read(stream.wakeRead, sink, sizeof sink) > 0) {
    }
}

void Serve(const std::shared_ptr<Card>& card, StreamEnd& stream) {
    State& state = Global();
    for (;;) {
        short wanted = 0;
        {
            std::lock_guard<std::mutex> guard(state.mutex);
            if (stream.stopping) {
                return;
            }
            if (!card->pendingReads.empty() && stream.readFailure == ERROR_SUCCESS) {
                wanted |= POLLIN;
            }
            if (!card->pendingWrites.empty()) {
                wanted |= POLLOUT;
            }
        }
        // With nothing pending the stream is left out, so that a hung-up
        // peer does not keep waking this thread.
        pollfd watched[2] = {{stream.wakeRead, POLLIN, 0},
                             {wanted != 0 ? stream.fd : -1, wanted, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;  // EINTR; nothing else can fail on these descriptors
        }
        if (watched[0].revents != 0) {
            DrainWakePipe(stream);
        }
        if (watched[1].revents != 0) {
            std::lock_guard<std::mutex> guard(state.mutex);
            ServeReads(*card, stream);
            ServeWrites(*card, stream);
            state.changed.notify_all();
        }
    }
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
    card.pendingReads.push_back(std::move(io));
    WakeStream(stream);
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
    card.pendingWrites.push_back(std::move(io));
    WakeStream(stream);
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
