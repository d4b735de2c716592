/*
 * Serves TCP clients one after another, copying bytes both ways between each and its own Unix
 * socket connection. RunPollRelay announces its port, then accepts, connects to the controller and
 * hands both sockets to Relay, which blocks until either end closes or fails. Later clients wait
 * in the listen backlog meanwhile.
 */
#include "poll_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// send may take only part of the bytes, so the loop carries on from where it stopped. MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const uint8_t* bytes, ssize_t count) {
    while (count > 0) {
        const ssize_t sent = send(fd, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        count -= sent;
    }
    return true;
}

int ConnectController(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Until either end closes.
void Relay(int client, int controller) {
    // One buffer serves both directions, because each chunk is written out before the next recv.
    static uint8_t chunk[65536];
    pollfd ends[2] = {{client, POLLIN, 0}, {controller, POLLIN, 0}};
    for (;;) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors also go on to recv, whose result of 0 or -1 then ends the relay.
            if (ends[i].revents == 0) {
                continue;
            }
            const ssize_t got = recv(ends[i].fd, chunk, sizeof chunk, 0);
            if (got <= 0 || !WriteAll(ends[1 - i].fd, chunk, got)) {
                return;
            }
        }
    }
}

}  // namespace

int RunPollRelay(const std::string& controllerSocket) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        std::perror("relay: listening");
        return 1;
    }
    std::printf("relay listening on 127.0.0.1:%u\n", ntohs(where.sin_port));
    // Into a pipe stdout is fully buffered, and the line would sit there while the loop runs.
    std::fflush(stdout);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int controller = ConnectController(controllerSocket);
        if (controller >= 0) {
            Relay(client, controller);
            close(controller);
        }
        close(client);
    }
}
