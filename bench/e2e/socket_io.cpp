/*
 * Writes a byte range to a non-blocking socket, sending what fits and polling for room whenever it
 * is full, until an absolute deadline on the NowSeconds clock.
 */
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bench_clock.h"

namespace {

// Waits for the descriptor to be ready; false once the deadline has passed.
bool WaitReady(int fd, short events, double deadlineSeconds) {
    const double left = deadlineSeconds - NowSeconds();
    if (left <= 0) {
        return false;
    }
    pollfd ready{fd, events, 0};
    // The cast drops the fraction, so one is added: 0.0004 s left gives 1 ms, not a zero timeout
    // that would spin. An interrupted poll counts as ready, because the next send settles it.
    const int result = poll(&ready, 1, static_cast<int>(left * 1000) + 1);
    return result > 0 || (result < 0 && errno == EINTR);
}

}  // namespace

bool SendAll(int fd, const uint8_t* bytes, std::size_t count, double deadlineSeconds) {
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitReady(fd, POLLOUT, deadlineSeconds)) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
