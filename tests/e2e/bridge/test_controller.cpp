/*
 * Listens on a Unix socket of its own and holds the one connection the card makes to it. The
 * constructor sets up the listener, AcceptCard takes the connection, and the unread count and the
 * stall check then work on that descriptor, so they need AcceptCard to have succeeded. A
 * descriptor of -1 means not open.
 */
#include "test_controller.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "bridge_run.h"

namespace {

std::atomic<int> controllersMade{0};

}  // namespace

TestController::TestController() {
    // The process id keeps concurrent test processes apart, the counter the controllers within
    // one.
    path_ = "/tmp/pcmcia-test-controller-" + std::to_string(getpid()) + "-" +
            std::to_string(controllersMade.fetch_add(1));
    // A socket file left under this name would make bind fail.
    unlink(path_.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ >= 0 &&
        (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         listen(listener_, 4) != 0)) {
        close(listener_);
        listener_ = -1;
    }
}

TestController::~TestController() {
    CloseCard();
    if (listener_ >= 0) {
        close(listener_);
    }
    unlink(path_.c_str());
}

bool TestController::AcceptCard() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(BRIDGE_WAIT_LIMIT);
    pollfd watched{listener_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    card_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return card_ >= 0;
}

int TestController::Unread() const {
    int count = 0;
    return ioctl(card_, FIONREAD, &count) == 0 ? count : -1;
}

bool TestController::WaitUntilCardWritesStall(int count) const {
    const auto deadline = BridgeDeadline();
    int last = -1;
    while (ChildProcess::Clock::now() < deadline) {
        // Two equal readings 200 ms apart count as a stall; last starts at -1, so one reading of
        // zero or more is never enough.
        const int now = Unread();
        if (now >= count && now == last) {
            return true;
        }
        last = now;
        // Polling a count: the card gives no sign that its write has pended.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void TestController::CloseCard() {
    if (card_ >= 0) {
        close(card_);
        card_ = -1;
    }
}
