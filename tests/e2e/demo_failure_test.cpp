// How the demo ends when the session cannot run: each failure gives its own
// one-line message and exit code, within a bounded time, and a port that was
// opened is closed again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "demo_run.h"

namespace {

enum class Controller {
    None,    // nothing listens where the demo looks
    Silent,  // a socket that accepts the connection and never sends a byte
    Btvirt,  // the real emulator
};

struct FailureCase {
    const char* name;
    Controller controller;
    // Non-empty: hci-peer runs with these, and the demo looks for it.
    std::vector<std::string> peerArguments;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // the start of the demo's last line on stderr
    bool portOpened;
    // Non-empty: how that line ends, with more text between the two.
    const char* ending = "";
};

std::ostream& operator<<(std::ostream& out, const FailureCase& failure) {
    return out << failure.name;
}

// Listens without ever accepting: the kernel completes the demo's connect,
// and the controller behind it never answers.
class SilentSocket {
  public:
    explicit SilentSocket(const std::string& path) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening_ = fd_ >= 0 &&
                     bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     listen(fd_, 4) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink(path_.c_str());
    }
    bool Listening() const { return listening_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

class DemoFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DemoFailureTest, EndsWithItsMessageAndExitCode) {
    const FailureCase& failure = GetParam();
    std::string controller;
    std::unique_ptr<SilentSocket> silent;
    switch (failure.controller) {
        case Controller::None:
            controller = TestSocketPath("nothing-here.sock");
            break;
        case Controller::Silent:
            controller = TestSocketPath("silent.sock");
            silent = std::make_unique<SilentSocket>(controller);
            ASSERT_TRUE(silent->Listening()) << controller;
            break;
        case Controller::Btvirt: {
            std::string why;
            controller = BtvirtSocket(&why);
            ASSERT_FALSE(controller.empty()) << why << " (Debian bluez-test-tools)";
            break;
        }
    }
    std::vector<std::string> argv = DemoCommand(controller);
    RunningPeer peer;
    if (!failure.peerArguments.empty()) {
        peer = StartPeer(failure.peerArguments);
        ASSERT_FALSE(peer.address.empty()) << peer.why;
        argv.insert(argv.end(), {"--peer", peer.address});
    }
    argv.insert(argv.end(), failure.arguments.begin(), failure.arguments.end());

    const RunResult demo = RunToEnd(argv);
    ASSERT_TRUE(demo.ended) << "the demo did not end within the limit\n" << demo.out;
    EXPECT_EQ(demo.exitCode, failure.exitCode) << demo.out << demo.err;
    // One line, and it is the last thing the demo says.
    EXPECT_EQ(demo.err.rfind(failure.message, 0), 0u) << demo.err;
    EXPECT_EQ(std::count(demo.err.begin(), demo.err.end(), '\n'), 1) << demo.err;
    const std::string ending = failure.ending;
    if (!ending.empty()) {
        const std::string line = demo.err.substr(0, demo.err.find('\n'));
        EXPECT_GT(line.size(), std::strlen(failure.message) + ending.size()) << line;
        EXPECT_EQ(line.size() >= ending.size() ? line.substr(line.size() - ending.size()) : line,
                  ending);
    }
    EXPECT_EQ(demo.out.find("# port open") != std::string::npos, failure.portOpened) << demo.out;
    EXPECT_EQ(demo.out.find("# port closed") != std::string::npos, failure.portOpened) << demo.out;
}

const FailureCase FAILURES[] = {
    {"UnknownOption",
     Controller::None,
     {},
     {"--bogus"},
     1,
     "hci-demo: usage: unknown option --bogus (see hci-demo --help)",
     false},
    {"OptionWithoutValue",
     Controller::None,
     {},
     {"--rounds"},
     1,
     "hci-demo: usage: --rounds needs a value (see hci-demo --help)",
     false},
#if defined(E2E_WINDOWS_DEMO_SCRIPT)
    // The path tried and the system's own words for why the load failed.
    {"LibraryNotLoaded",
     Controller::None,
     {},
     {"--library", "Z:\\no-such-dir\\pcmcia_transport.dll"},
     8,
     "hci-demo: transport failed: cannot load Z:\\no-such-dir\\pcmcia_transport.dll: ",
     false,
     " (error 126)"},
#endif
    {"NoCard", Controller::None, {}, {}, 2, "hci-demo: no card: OpenCommPort found no card", false},
    {"SilentController",
     Controller::Silent,
     {},
     {"--timeout", "300"},
     3,
     "hci-demo: controller silent: no Command Complete for Reset (0x03|0x0003) within 300 ms",
     true},
    {"PeerNotFound",
     Controller::Btvirt,
     {},
     {"--peer", "00:11:22:33:44:55", "--inquiry-length", "1"},
     6,
     "hci-demo: peer not found: the inquiry did not find 00:11:22:33:44:55",
     true},
    {"CorruptEcho",
     Controller::Btvirt,
     {"--once", "--corrupt-echo", "100"},
     {},
     5,
     "hci-demo: data mismatch: 1 of ",
     true},
};

INSTANTIATE_TEST_SUITE_P(Demo, DemoFailureTest, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
