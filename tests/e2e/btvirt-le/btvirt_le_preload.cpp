// Preloaded into btvirt (LD_PRELOAD) so that its LE and dual-mode
// controllers come up on machines whose kernel has no AF_ALG sockets, and
// so that a test can run a btvirt of its own beside the machine's shared one.
//
// 1. btvirt's LE controller opens AF_ALG sockets for AES and CMAC when it is
//    created, and refuses to exist without them. Here socket(AF_ALG, ...)
//    answers with one end of a socket pair whose other end is already
//    closed; bind and setsockopt on it succeed, and accept gives another
//    such end. Controllers then come up and advertising, scanning,
//    connections and ACL data work, but every LE crypto operation fails (its
//    send gets EPIPE, its read gets nothing): no LE Encrypt, no encryption
//    or pairing, no resolving of private addresses. SIGPIPE is ignored so
//    that those sends fail instead of killing btvirt.
// 2. btvirt's server sockets have fixed paths (/tmp/bt-server-*). With
//    BTVIRT_SOCKET_DIR set, bind and unlink of those paths go to that
//    directory instead, so this btvirt neither replaces nor removes the
//    sockets of one that is already serving.
// 3. btvirt sends to its hosts with MSG_DONTWAIT and ignores the result: a
//    host that reads slower than the other controller's host sends loses
//    whole packets (or, on a short send, the end of one). A UART carrying H4
//    has hardware flow control and loses nothing, and a transport under test
//    must not be blamed for the emulator's drops, so here such a send waits
//    until the host has taken every byte, for at most SEND_PATIENCE_MS,
//    after which the rest is dropped as btvirt would have.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef AF_ALG
#define AF_ALG 38
#endif
#ifndef SOL_ALG
#define SOL_ALG 279
#endif

namespace {

constexpr char FIXED_DIRECTORY[] = "/tmp/";
constexpr char FIXED_PREFIX[] = "/tmp/bt-server-";
constexpr int TRACKED_FDS = 4096;
constexpr int SEND_PATIENCE_MS = 5000;

// The descriptors that stand for AF_ALG sockets.
std::atomic<bool> algSocket[TRACKED_FDS];

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool IsAlgSocket(int fd) { return fd >= 0 && fd < TRACKED_FDS && algSocket[fd].load(); }

void Track(int fd, bool alg) {
    if (fd >= 0 && fd < TRACKED_FDS) {
        algSocket[fd].store(alg);
    }
}

// One end of a socket pair whose other end is closed, standing for an AF_ALG
// socket; -1 with errno when the pair cannot be made or the descriptor is
// beyond what is tracked here.
int DeadEndSocket(int typeFlags) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | typeFlags, 0, pair) != 0) {
        return -1;
    }
    Next<int (*)(int)>("close")(pair[1]);
    if (pair[0] >= TRACKED_FDS) {
        Next<int (*)(int)>("close")(pair[0]);
        errno = EMFILE;
        return -1;
    }
    Track(pair[0], true);
    return pair[0];
}

// The fixed path moved into BTVIRT_SOCKET_DIR, in moved; false when it is not
// one of btvirt's paths, the variable is unset, or the result does not fit.
bool MovedPath(const char* path, char* moved, std::size_t room) {
    const char* directory = std::getenv("BTVIRT_SOCKET_DIR");
    const std::size_t prefixLength = sizeof(FIXED_PREFIX) - 1;
    if (directory == nullptr || directory[0] == '\0' || path == nullptr ||
        std::strncmp(path, FIXED_PREFIX, prefixLength) != 0) {
        return false;
    }
    const char* name = path + sizeof(FIXED_DIRECTORY) - 1;
    const int written = std::snprintf(moved, room, "%s/%s", directory, name);
    return written > 0 && static_cast<std::size_t>(written) < room;
}

__attribute__((constructor)) void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
    if (domain == AF_ALG) {
        return DeadEndSocket(type & (SOCK_CLOEXEC | SOCK_NONBLOCK));
    }
    const int fd = Next<int (*)(int, int, int)>("socket")(domain, type, protocol);
    Track(fd, false);
    return fd;
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    if (IsAlgSocket(fd)) {
        return 0;
    }
    auto realBind = Next<int (*)(int, const struct sockaddr*, socklen_t)>("bind");
    if (address != nullptr && address->sa_family == AF_UNIX) {
        const auto* unixAddress = reinterpret_cast<const struct sockaddr_un*>(address);
        struct sockaddr_un moved = {};
        moved.sun_family = AF_UNIX;
        if (MovedPath(unixAddress->sun_path, moved.sun_path, sizeof(moved.sun_path))) {
            return realBind(fd, reinterpret_cast<const struct sockaddr*>(&moved), sizeof(moved));
        }
    }
    return realBind(fd, address, length);
}

int unlink(const char* path) {
    char moved[sizeof(sockaddr_un::sun_path)];
    auto realUnlink = Next<int (*)(const char*)>("unlink");
    return MovedPath(path, moved, sizeof(moved)) ? realUnlink(moved) : realUnlink(path);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    if (IsAlgSocket(fd) && level == SOL_ALG) {
        return 0;
    }
    return Next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt")(fd, level, name,
                                                                              value, length);
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    if (IsAlgSocket(fd)) {
        return DeadEndSocket(flags & SOCK_CLOEXEC);
    }
    const int accepted = Next<int (*)(int, struct sockaddr*, socklen_t*, int)>("accept4")(
        fd, address, length, flags);
    Track(accepted, false);
    return accepted;
}

int accept(int fd, struct sockaddr* address, socklen_t* length) {
    return accept4(fd, address, length, 0);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    auto realSendmsg = Next<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    if ((flags & MSG_DONTWAIT) == 0 || IsAlgSocket(fd) || message->msg_iovlen > 16) {
        return realSendmsg(fd, message, flags);
    }
    // A copy of the vector that can be advanced past what was sent.
    struct iovec pieces[16];
    std::size_t total = 0;
    for (std::size_t i = 0; i < message->msg_iovlen; ++i) {
        pieces[i] = message->msg_iov[i];
        total += pieces[i].iov_len;
    }
    struct msghdr rest = *message;
    rest.msg_iov = pieces;
    std::size_t sent = 0;
    while (sent < total) {
        const ssize_t now = realSendmsg(fd, &rest, flags | MSG_NOSIGNAL);
        if (now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd writable = {fd, POLLOUT, 0};
            if (poll(&writable, 1, SEND_PATIENCE_MS) <= 0) {
                break;
            }
            continue;
        }
        if (now < 0) {
            return sent > 0 ? static_cast<ssize_t>(sent) : -1;
        }
        sent += static_cast<std::size_t>(now);
        std::size_t skip = static_cast<std::size_t>(now);
        while (rest.msg_iovlen > 0 && skip >= rest.msg_iov[0].iov_len) {
            skip -= rest.msg_iov[0].iov_len;
            ++rest.msg_iov;
            --rest.msg_iovlen;
        }
        if (rest.msg_iovlen > 0) {
            rest.msg_iov[0].iov_base = static_cast<char*>(rest.msg_iov[0].iov_base) + skip;
            rest.msg_iov[0].iov_len -= skip;
        }
    }
    return static_cast<ssize_t>(sent);
}

int close(int fd) {
    Track(fd, false);
    return Next<int (*)(int)>("close")(fd);
}

}  // extern "C"
