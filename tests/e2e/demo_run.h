// Running the demo programs the way a user does, and reading what they print.
#ifndef PCMCIA_TESTS_E2E_DEMO_RUN_H
#define PCMCIA_TESTS_E2E_DEMO_RUN_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "stream_socket.h"

// Longest a whole demo session or a failing run may take before the test
// gives up on it (and kills it). Generous: the machines are shared.
constexpr std::chrono::seconds RUN_LIMIT{120};

// The BR/EDR socket of this test process's own btvirt, started at the first
// call and stopped when the process ends (however it ends); the demo and the
// peer of a test both reach it. Empty, with why set, when btvirt cannot be
// started.
std::string BtvirtSocket(std::string* why);

struct RunResult {
    bool ended = false;  // false: killed at RUN_LIMIT
    int exitCode = -1;
    std::string out;
    std::string err;
};

// hci-demo with its controller behind the Unix socket: the stand-in build
// with a stream card on the socket, or, when these tests drive the Windows
// build, hci-demo.exe and the real DLL under Wine with card-bridge relaying
// to the socket. Either way a socket that does not answer means no card.
std::vector<std::string> DemoCommand(const std::string& controllerSocket);

// Runs argv to its end (bounded by RUN_LIMIT). Line ends are "\n" whichever
// runtime wrote them.
RunResult RunToEnd(const std::vector<std::string>& argv);

// hci-peer on its own btvirt controller, ready to be found.
struct RunningPeer {
    std::unique_ptr<ChildProcess> process;
    std::string address;  // empty if it did not become ready
    std::string why;
};
RunningPeer StartPeer(const std::vector<std::string>& extraArguments = {});

// Where a test keeps its files (captures), fresh for each test.
std::string TestOutputPath(const std::string& fileName);

// A path for a Unix socket of the test's own. Socket paths are short
// (108 bytes), so it lives directly under /tmp, named after the process.
std::string TestSocketPath(const std::string& name);

// The numbers after "key" on the first line of text that contains it, e.g.
// NumberAfter(summary, "ACL sent:") for "ACL sent:   193 packets".
bool NumberAfter(const std::string& text, const std::string& key, uint64_t* value);
// The word that follows key, e.g. the CRC after "CRC-32 " on the line with
// lineKey.
std::string WordAfter(const std::string& text, const std::string& lineKey, const std::string& key);
std::size_t CountLinesStartingWith(const std::string& text, const std::string& prefix);

#endif  // PCMCIA_TESTS_E2E_DEMO_RUN_H
