// A client socket on POSIX. Beside the blocking calls it receives without
// waiting and waits for the client and a wake-up (an eventfd) in one poll(),
// so that one session thread can serve both directions.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "client_stream.h"

namespace {

class SocketStream : public ClientStream {
  public:
    explicit SocketStream(SocketHandle socket)
        : socket_(socket), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~SocketStream() override {
        CloseSocket(socket_);
        if (wake_ >= 0) {
            close(wake_);
        }
    }

    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        // The leading :: is needed: inside the class the plain name finds this method, which takes
        // no socket.
        return ::SendAll(socket_, bytes, count);
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        return ::SendSome(socket_, bytes, count);
    }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        return ::ReceiveSome(socket_, buffer, room);
    }
    void ShutDown() override { ::ShutDown(socket_); }
    std::string LastError() override { return LastSocketError(); }

    // Without an eventfd the session keeps the blocking receive.
    bool ReceivesWithoutWaiting() const override { return wake_ >= 0; }
    long ReceiveNow(uint8_t* buffer, std::size_t room) override {
        for (;;) {
            const ssize_t received = recv(static_cast<int>(socket_), buffer, room, MSG_DONTWAIT);
            if (received >= 0) {
                return static_cast<long>(received);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return NOTHING_YET;
            }
            if (errno != EINTR) {
                return -1;
            }
        }
    }
    void WaitForClientOrWake() override {
        // A shut-down socket reads as ended, so a shutdown ends this wait too.
        pollfd watched[2] = {{static_cast<int>(socket_), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(watched, 2, -1) > 0 && watched[1].revents != 0) {
            uint64_t wakes = 0;
            // Drained, so that the next wait sleeps until the next Wake.
            while (read(wake_, &wakes, sizeof wakes) < 0 && errno == EINTR) {
            }
        }
    }
    void Wake() override {
        const uint64_t one = 1;
        while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

  private:
    const SocketHandle socket_;
    const int wake_;
};

}  // namespace

std::unique_ptr<ClientStream> SocketClientStream(SocketHandle socket) {
    return std::unique_ptr<ClientStream>(new SocketStream(socket));
}
