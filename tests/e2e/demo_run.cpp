/*
 * Starts the demo and peer programs for a test and picks values out of the text they print.
 * BtvirtSocket supplies the controller socket that StartPeer passes to its peer and that a test
 * can hand to DemoCommand, whose argument list RunToEnd then runs. Failures come back as values,
 * in an empty string, an empty address or ended left false, so the caller has to check them. The
 * text helpers work on output already collected and keep no state.
 */
#include "demo_run.h"

#include "private_btvirt.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace {

std::string WithUnixLineEnds(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped: "a\r\nb" becomes "a\nb", while a lone '\r'
        // stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

}  // namespace

std::string BtvirtSocket(std::string* why) {
    static PrivateBtvirt btvirt;
    static bool started = false;
    static std::string failure;
    if (!started && failure.empty()) {
        started = btvirt.Start(&failure);
        // A non-empty failure marks the one attempt as made; left empty, the next call would try
        // to start btvirt again.
        if (!started && failure.empty()) {
            failure = "btvirt did not start";
        }
    }
    *why = failure;
    return started ? btvirt.BredrSocket() : std::string();
}

std::vector<std::string> DemoCommand(const std::string& controllerSocket) {
#if defined(E2E_WINDOWS_DEMO_SCRIPT)
    return {"bash", E2E_WINDOWS_DEMO_SCRIPT, "--prefix", E2E_WINDOWS_PREFIX, controllerSocket};
#else
    return {HCI_DEMO_PATH, "--socket", controllerSocket};
#endif
}

RunResult RunToEnd(const std::vector<std::string>& argv) {
    RunResult result;
    ChildProcess process;
    std::string why;
    if (!process.Start(argv, &why)) {
        result.err = why;
        return result;
    }
    // At the limit Wait kills the process group and returns false; exitCode then stays -1, but
    // output read so far is still kept.
    result.ended = process.Wait(ChildProcess::Clock::now() + RUN_LIMIT, &result.exitCode);
    result.out = WithUnixLineEnds(process.Out());
    result.err = WithUnixLineEnds(process.Err());
    return result;
}

RunningPeer StartPeer(const std::vector<std::string>& extraArguments) {
    RunningPeer peer;
    peer.process = std::make_unique<ChildProcess>();
    const std::string controller = BtvirtSocket(&peer.why);
    if (controller.empty()) {
        return peer;
    }
    std::vector<std::string> argv = {HCI_PEER_PATH, "--socket", controller};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    if (!peer.process->Start(argv, &peer.why)) {
        return peer;
    }
    const std::string readyPrefix = "hci-peer: ready ";
    std::string line;
    if (!peer.process->WaitForLine(readyPrefix, ChildProcess::Clock::now() + RUN_LIMIT, &line)) {
        // Reached at the deadline or once both output pipes have closed, so an early exit is
        // reported without waiting out the limit.
        peer.why = "hci-peer did not become ready: " + peer.process->Out() + peer.process->Err();
        return peer;
    }
    peer.address = line.substr(readyPrefix.size());
    return peer;
}

std::string TestOutputPath(const std::string& fileName) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string cleaned;
    // Needs a running test, since current_test_info() is null outside one. Parameterized names
    // contain slashes: "All/Suite.Name/0" becomes the single directory "All_Suite.Name_0".
    for (char c : std::string(test->test_suite_name()) + "." + test->name()) {
        cleaned += (c == '/' ? '_' : c);
    }
    const std::string base = std::string(E2E_OUTPUT_DIR);
    mkdir(base.c_str(), 0755);
    const std::string own = base + "/" + cleaned;
    mkdir(own.c_str(), 0755);
    const std::string path = own + "/" + fileName;
    unlink(path.c_str());
    return path;
}

std::string TestSocketPath(const std::string& name) {
    const std::string path = "/tmp/pcmcia-e2e-" + std::to_string(getpid()) + "-" + name;
    // Binding a Unix socket fails if the path exists, and a reused process id could meet an old
    // file.
    unlink(path.c_str());
    return path;
}

bool NumberAfter(const std::string& text, const std::string& key, uint64_t* value) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(at + key.size()));
    // Extraction skips leading blanks and stops at the first non-digit. A missing key leaves value
    // untouched.
    return static_cast<bool>(rest >> *value);
}

std::string WordAfter(const std::string& text, const std::string& lineKey, const std::string& key) {
    const std::size_t line = text.find(lineKey);
    if (line == std::string::npos) {
        return "";
    }
    const std::size_t lineEnd = text.find('\n', line);
    // Without a final newline lineEnd is npos, and substr clamps the length to the end of text.
    const std::string lineText = text.substr(line, lineEnd - line);
    const std::size_t at = lineText.find(key);
    if (at == std::string::npos) {
        return "";
    }
    std::istringstream rest(lineText.substr(at + key.size()));
    std::string word;
    rest >> word;
    // Strips trailing punctuation repeatedly, so "1a2b)," gives "1a2b".
    while (!word.empty() && (word.back() == ',' || word.back() == ')')) {
        word.pop_back();
    }
    return word;
}

std::size_t CountLinesStartingWith(const std::string& text, const std::string& prefix) {
    std::size_t count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // An empty prefix matches every line, which makes this a plain line count.
        count += line.compare(0, prefix.size(), prefix) == 0;
    }
    return count;
}
