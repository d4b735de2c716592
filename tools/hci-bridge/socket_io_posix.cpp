#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_io.h"

namespace {

// Room for a burst of back-to-back connects: a full queue drops their SYNs,
// and each dropped one waits a second for its retry.
constexpr int LISTEN_BACKLOG = 128;

}  // namespace

bool StartSockets(std::string* /*why*/) { return true; }

std::string LastSocketError() {
    const int error = errno;
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

SocketHandle ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort,
                      std::string* why) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *why = "\"" + address + "\" is not an IPv4 address";
        return NO_SOCKET;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = "socket: " + LastSocketError();
        return NO_SOCKET;
    }
    // On Linux SO_REUSEADDR lets a restarted bridge bind while the last
    // run's connections linger in TIME_WAIT; it never lets a second socket
    // bind a port that is listening. SO_REUSEPORT, which would, stays off.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof where;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(fd, LISTEN_BACKLOG) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        *why = "listening on " + address + ":" + std::to_string(port) + ": " + LastSocketError();
        close(fd);
        return NO_SOCKET;
    }
    *boundPort = ntohs(where.sin_port);
    return fd;
}

int WaitForConnection(SocketHandle tcp, WaitHandle local, int milliseconds) {
    pollfd watched[2] = {{static_cast<int>(tcp), POLLIN, 0}, {static_cast<int>(local), POLLIN, 0}};
    const int count = local == NO_WAIT_HANDLE ? 1 : 2;
    const int ready = poll(watched, static_cast<nfds_t>(count), milliseconds);
    if (ready < 0 && errno == EINTR) {
        return NO_CONNECTION;
    }
    if (ready < 0) {
        return WAIT_BROKEN;
    }
    if (watched[0].revents != 0) {
        return TCP_CONNECTION;
    }
    return count == 2 && watched[1].revents != 0 ? LOCAL_CONNECTION : NO_CONNECTION;
}

SocketHandle AcceptClient(SocketHandle listener, std::string* peer, std::string* why) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&from), &length,
                           SOCK_CLOEXEC);
    if (fd < 0) {
        *why = "accept: " + LastSocketError();
        return NO_SOCKET;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    return fd;
}

bool SendAll(SocketHandle socket, const uint8_t* bytes, std::size_t count) {
    const int fd = static_cast<int>(socket);
    while (count > 0) {
        // Takes what the socket has room for: under back-pressure a send is
        // partial, and the next one goes on from where it stopped.
        // MSG_NOSIGNAL: a client gone away is an error here, not a SIGPIPE.
        const ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd watched{fd, POLLOUT, 0};
            if (poll(&watched, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

long SendSome(SocketHandle socket, const uint8_t* bytes, std::size_t count) {
    for (;;) {
        const ssize_t sent =
            send(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return static_cast<long>(sent);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

long ReceiveSome(SocketHandle socket, uint8_t* buffer, std::size_t room) {
    for (;;) {
        const ssize_t received = recv(static_cast<int>(socket), buffer, room, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(received);
    }
}

void ShutDown(SocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }
