/*
 * Starts the bridge as a child process and plays its TCP client. Launch builds the command line,
 * and Start adds the wait for the listening line, from which it reads the port a client then
 * passes to Connect. Each wait takes one deadline on entry and measures what is left of it, so
 * output or data that trickles in cannot prolong it.
 */
#include "bridge_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stream_socket.h"

namespace {

constexpr const char* LISTENING = "hci-bridge: listening on 127.0.0.1:";

// Clamped at 0 because poll takes a negative timeout as no limit at all; once the deadline has
// passed, poll only checks what is already there.
int MillisecondsUntil(ChildProcess::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - ChildProcess::Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

bool RunningBridge::Launch(const std::string& controllerSocket,
                           const std::vector<std::string>& options, std::string* why) {
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    std::vector<std::string> argv = {"bash",
                                     E2E_WINDOWS_BRIDGE_SCRIPT,
                                     "--prefix",
                                     E2E_WINDOWS_PREFIX,
                                     controllerSocket,
                                     "--port",
                                     "0"};
    // Index 4 is just after the prefix's value, so the launcher option lands before
    // controllerSocket.
    if (ctrlCAtEndOfInput_) {
        argv.insert(argv.begin() + 4, {"--launcher", E2E_WINDOWS_CTRL_C_AT_EOF});
    }
#else
    std::vector<std::string> argv = {HCI_BRIDGE_PATH, "--port", "0", "--controller",
                                     controllerSocket};
#endif
    argv.insert(argv.end(), options.begin(), options.end());
    // The path travels as an argument, not as script text, so it needs no quoting; exec puts the
    // command in bash's place, so signals sent to the child's pid reach it.
    if (!input_.empty()) {
        // bash gives the bridge its standard input ($0: the path).
        argv.insert(argv.begin(), {"bash", "-c", "exec \"$@\" <\"$0\"", input_});
    }
    return process_.Start(argv, why);
}

bool RunningBridge::Start(const std::string& controllerSocket,
                          const std::vector<std::string>& options, std::string* why) {
    if (!Launch(controllerSocket, options, why)) {
        return false;
    }
    std::string line;
    if (!process_.WaitForLine(LISTENING, BridgeDeadline(), &line)) {
        *why = "the bridge did not listen: " + Output();
        return false;
    }
    port_ = static_cast<uint16_t>(std::strtoul(line.c_str() + std::strlen(LISTENING), nullptr, 10));
    return port_ != 0;
}

std::string RunningBridge::WaitForLogLine(const std::string& needle) {
    const auto deadline = BridgeDeadline();
    std::string line;
    while (process_.WaitForLine("hci-bridge: ", deadline, &line)) {
        if (line.find(needle) != std::string::npos) {
            return line;
        }
    }
    return "";
}

bool RunningBridge::Wait(int* exitCode) { return process_.Wait(BridgeDeadline(), exitCode); }

BridgeClient::~BridgeClient() { Close(); }

bool BridgeClient::Connect(uint16_t port, std::string* why, int receiveBuffer) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // TCP settles its window scaling in the handshake, so the size has to be set before connect.
    if (fd_ >= 0 && receiveBuffer != 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = std::string("connecting to the bridge: ") + std::strerror(errno);
        return false;
    }
    // Sends a few bytes, such as a 4-byte command, at once instead of holding them back to be
    // merged with later ones.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool BridgeClient::Send(const Bytes& bytes) { return SendAll(fd_, bytes); }

// On false, bytes still holds whatever came before the end, which a test can print.
bool BridgeClient::Receive(std::size_t count, Bytes* bytes) {
    const auto deadline = BridgeDeadline();
    bytes->clear();
    uint8_t chunk[4096];
    while (bytes->size() < count) {
        pollfd watched{fd_, POLLIN, 0};
        if (poll(&watched, 1, MillisecondsUntil(deadline)) <= 0) {
            return false;
        }
        // Never asks for more than is missing: with count 7 and 3 bytes in hand it reads at most
        // 4, leaving the rest for the next Receive.
        const ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, count - bytes->size()), 0);
        if (got <= 0) {
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    return true;
}

bool BridgeClient::ReceiveUntilClosed(Bytes* bytes) {
    const auto deadline = BridgeDeadline();
    bytes->clear();
    uint8_t chunk[4096];
    for (;;) {
        pollfd watched{fd_, POLLIN, 0};
        if (poll(&watched, 1, MillisecondsUntil(deadline)) <= 0) {
            return false;
        }
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        // A reset is a close too: TCP may send one when the peer closes with unread data.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

// Can be repeated: fd_ becomes -1, so the destructor does not close a descriptor number that may
// since have been reused.
void BridgeClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// The opcode 0x0c03 goes low byte first, and the answer below repeats it as 0x03, 0x0c.
Bytes ResetCommand() { return {0x01, 0x03, 0x0c, 0x00}; }
Bytes ResetComplete() { return {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00}; }
