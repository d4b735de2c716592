/*
 * Holds one blocking stream socket and cuts the bytes arriving on it into H4 packets. A Connect
 * call must come first: it sets fd_, which Send and Fill then use until the destructor closes it.
 * NextPacket looks for a whole packet between start_ and the end of buffer_, and has Fill read
 * more whenever that stretch is too short.
 */
#include "h4_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream_socket.h"

H4Client::~H4Client() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool H4Client::ConnectUnix(const std::string& path, std::string* why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = "connecting to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool H4Client::ConnectTcp(uint16_t port, std::string* why) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = "connecting to port " + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Sends small commands at once, instead of holding them until earlier bytes are acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool H4Client::Send(const std::vector<uint8_t>& bytes) { return SendAll(fd_, bytes); }

bool H4Client::Fill() {
    // Packets already handed out are dropped here, once per read, rather than on every NextPacket.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, 10000) <= 0) {
        return false;
    }
    uint8_t chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        return false;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + got);
    return true;
}

bool H4Client::NextPacket(std::vector<uint8_t>* packet) {
    for (;;) {
        const std::size_t available = buffer_.size() - start_;
        const uint8_t* at = buffer_.data() + start_;
        std::size_t size = 0;
        if (available >= 3 && at[0] == 0x04) {
            // The third byte counts what follows the header: 04 0e 04 gives 3 + 4 = 7 bytes.
            size = 3u + at[2];
        } else if (available >= 5 && at[0] == 0x02) {
            // The length is little-endian: c0 00 is 192, so the packet takes 197 bytes.
            size = 5u + (at[3] | (at[4] << 8));
        } else if (available > 0 && at[0] != 0x04 && at[0] != 0x02) {
            return false;
        }
        if (size != 0 && available >= size) {
            packet->assign(at, at + size);
            start_ += size;
            return true;
        }
        // Fill shifts and may reallocate the buffer, so available and at are worked out afresh on
        // each pass.
        if (!Fill()) {
            return false;
        }
    }
}
