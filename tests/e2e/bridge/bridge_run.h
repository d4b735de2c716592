// Running hci-bridge the way a user does and talking to it as a client.
// The Linux tree runs the stand-in build, whose card is a connection to the
// controller's Unix socket; when these tests drive the Windows build it is
// hci-bridge.exe and the real DLL under Wine, its card the named pipe of
// card-bridge relayed to the same socket.
#ifndef PCMCIA_TESTS_E2E_BRIDGE_RUN_H
#define PCMCIA_TESTS_E2E_BRIDGE_RUN_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

using Bytes = std::vector<uint8_t>;

// Bound on every wait of these tests. Generous: Wine's first start in a
// prefix and shared machines.
constexpr std::chrono::seconds BRIDGE_WAIT_LIMIT{120};

inline ChildProcess::Clock::time_point BridgeDeadline() {
    return ChildProcess::Clock::now() + BRIDGE_WAIT_LIMIT;
}

class RunningBridge {
  public:
    // Starts the bridge on a free port of 127.0.0.1 with its card on
    // controllerSocket; false, with why set, if it does not listen.
    bool Start(const std::string& controllerSocket, const std::vector<std::string>& options,
               std::string* why);
    // Starts it without waiting for it to listen.
    bool Launch(const std::string& controllerSocket, const std::vector<std::string>& options,
                std::string* why);
    // The next start reads the bridge's standard input from path (a FIFO
    // the test holds open, for --stop-at-eof) instead of /dev/null.
    void ReadInputFrom(const std::string& path) { input_ = path; }
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    // The next start runs the bridge at a console of its own, where the end
    // of that input presses Ctrl-C (ctrl-c-at-eof); the bridge reads none.
    void PressCtrlCAtEndOfInput() { ctrlCAtEndOfInput_ = true; }
#endif
    uint16_t Port() const { return port_; }

    // The next "hci-bridge: " line that contains needle, waiting until the
    // deadline; empty if none came.
    std::string WaitForLogLine(const std::string& needle);
    // Waits for the bridge to end; false if it did not by the deadline.
    bool Wait(int* exitCode);
    void Signal(int signal) { process_.Signal(signal); }
    // The bridge's process: its main thread has this id too. The stand-in
    // build only (under Wine it is the launching script).
    int Pid() const { return process_.Pid(); }
    std::string Output() const { return process_.Out() + process_.Err(); }

  private:
    ChildProcess process_;
    uint16_t port_ = 0;
    std::string input_;
#if defined(E2E_WINDOWS_BRIDGE_SCRIPT)
    bool ctrlCAtEndOfInput_ = false;
#endif
};

// A TCP client of the bridge. Every receive is bounded by BRIDGE_WAIT_LIMIT.
class BridgeClient {
  public:
    ~BridgeClient();
    // receiveBuffer, if not 0, is the socket's receive buffer, set before
    // connecting: a small one makes a client slower than the card.
    bool Connect(uint16_t port, std::string* why, int receiveBuffer = 0);
    bool Send(const Bytes& bytes);
    // Exactly count bytes; false if the stream ended or the deadline passed.
    bool Receive(std::size_t count, Bytes* bytes);
    // Everything until the bridge closes the connection; false if it did not
    // close it by the deadline.
    bool ReceiveUntilClosed(Bytes* bytes);
    void Close();
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// The HCI Reset command and the Command Complete a controller answers it with.
Bytes ResetCommand();
Bytes ResetComplete();

#endif  // PCMCIA_TESTS_E2E_BRIDGE_RUN_H
