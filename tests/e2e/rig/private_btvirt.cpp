/*
 * Runs btvirt as a child process whose sockets lie in a fresh temporary directory. Start makes the
 * directory, registers it for removal, launches the program and polls until the LE socket accepts
 * a connection. A failure after mkdtemp leaves directory_ and process_ set, so the destructor
 * cleans up after failed and successful starts alike.
 */
#include "private_btvirt.h"

#include "stream_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* SOCKET_NAMES[] = {"bt-server-amp", "bt-server-bredr", "bt-server-bredrle",
                                        "bt-server-le", "bt-server-mon"};

}  // namespace

bool PrivateBtvirt::Start(std::string* why) {
    // Socket paths are short (108 bytes): the directory lives under /tmp.
    char directory[] = "/tmp/pcmcia-btvirt-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        *why = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    directory_ = directory;
    // Registered before the launch, so the directory goes even if the test process dies while
    // btvirt is starting.
    RemoveWithTheTest(directory_);
    process_ = std::make_unique<ChildProcess>();
    if (!process_->Start(
            {"env", "BTVIRT_SOCKET_DIR=" + directory_,
             std::string("LD_PRELOAD=") + BTVIRT_LE_PRELOAD_PATH, "btvirt", "-s", "-l0"},
            why)) {
        return false;
    }
    // btvirt has no readiness signal: wait, bounded, for its last socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!SocketAnswers(LeSocket())) {
        if (std::chrono::steady_clock::now() > deadline) {
            *why = "btvirt did not answer on " + LeSocket() +
                   " (is bluez-test-tools installed?): " + process_->Out() + process_->Err();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

PrivateBtvirt::~PrivateBtvirt() {
    // The child goes before its directory: rmdir removes only an empty one, so no socket may
    // appear after the unlinks.
    process_.reset();
    if (!directory_.empty()) {
        for (const char* name : SOCKET_NAMES) {
            unlink((directory_ + "/" + name).c_str());
        }
        rmdir(directory_.c_str());
        RemovedBeforeTheTestEnds(directory_);
    }
}
