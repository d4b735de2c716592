// The card the tools put on the stand-in for a controller's socket
// (tools/transport-binding): the port's writes reach the socket whole and in
// order, and the card keeps no copy of them, so that a bridge or demo
// session's memory does not grow with what it sends.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "channel_test.h"
#include "standin_socket_card.h"

namespace {

using h4::Bytes;

// A controller's listening Unix socket in a directory of its own.
class ControllerSocket {
  public:
    ControllerSocket() {
        char directory[] = "/tmp/socket-card-XXXXXX";
        if (mkdtemp(directory) == nullptr) {
            return;
        }
        directory_ = directory;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, Path().c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener_ >= 0 &&
            (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
             listen(listener_, 1) != 0)) {
            close(listener_);
            listener_ = -1;
        }
    }
    ~ControllerSocket() {
        for (int fd : {peer_, listener_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (!directory_.empty()) {
            unlink(Path().c_str());
            rmdir(directory_.c_str());
        }
    }
    ControllerSocket(const ControllerSocket&) = delete;
    ControllerSocket& operator=(const ControllerSocket&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::string Path() const { return directory_ + "/controller"; }
    // The card's connection, which has already been made.
    bool Accept() {
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    // What arrives until count bytes or a pause of kPromptly.
    Bytes Receive(std::size_t count) const {
        Bytes got;
        while (got.size() < count) {
            pollfd readable{peer_, POLLIN, 0};
            std::uint8_t piece[65536];
            if (poll(&readable, 1, static_cast<int>(kPromptly.count())) != 1) {
                break;
            }
            const ssize_t n = read(peer_, piece, sizeof piece);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), piece, piece + n);
        }
        return got;
    }

  private:
    std::string directory_;
    int listener_ = -1;
    int peer_ = -1;
};

TEST_F(ChannelTest, ToolsSocketCardCarriesEveryWriteAndKeepsNoCopy) {
    ControllerSocket controller;
    ASSERT_TRUE(controller.Listening());
    standin::CardId card = standin::NO_CARD;
    std::string why;
    ASSERT_TRUE(InstallSocketCard(controller.Path(), &why, &card)) << why;
    ASSERT_TRUE(controller.Accept());
    OpenPort();

    constexpr int FRAMES = 2000;
    std::vector<Bytes> frames;
    Bytes stream;
    for (int n = 0; n < FRAMES; ++n) {
        frames.push_back(h4::Run(0x02, static_cast<std::size_t>(5 + (n * 53) % 700)));
        frames.back()[1] = static_cast<std::uint8_t>(n);
        stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    }
    Bytes got;
    std::thread reader([&] { got = controller.Receive(stream.size()); });
    int shortWrites = 0;
    for (const Bytes& frame : frames) {
        const auto size = static_cast<std::uint16_t>(frame.size());
        shortWrites += WritePort(frame.data(), size) == size ? 0 : 1;
    }
    reader.join();

    EXPECT_EQ(shortWrites, 0);
    EXPECT_TRUE(got == stream) << "the controller got " << got.size() << " of " << stream.size()
                               << " bytes, or in another order";
    EXPECT_EQ(standin::WritesIssued(card), static_cast<std::size_t>(FRAMES));
    EXPECT_TRUE(standin::WaitForWrittenBytes(card, stream.size(), kPromptly));
    EXPECT_EQ(standin::WrittenBytes(card).size(), 0u) << "the card kept what it carried";
    EXPECT_EQ(standin::AcceptedWrites(card).size(), 0u) << "the card kept its writes";
    EXPECT_EQ(standin::ReadSizesAsked(card).size(), 0u) << "the card kept its read sizes";
}

}  // namespace
