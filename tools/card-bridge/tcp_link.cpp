/*
 * Opens a blocking TCP connection to a port on this machine and moves bytes over it. Receive and
 * SendAll need a Connect that returned true. ShutDown ends the traffic but keeps the handle, which
 * the destructor closes.
 */
#include "tcp_link.h"

#include <ws2tcpip.h>

// Connect leaves its cleanup to this on a failed step: started_ and socket_ record how far it got.
// The socket goes first, while Winsock is still up.
TcpLink::~TcpLink() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
    }
    if (started_) {
        WSACleanup();
    }
}

bool TcpLink::Connect(unsigned short port, std::string* error) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        *error = "WSAStartup failed with error " + std::to_string(started);
        // started_ is still false here, so no WSACleanup follows a WSAStartup that failed.
        return false;
    }
    started_ = true;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
        *error = "socket failed with error " + std::to_string(WSAGetLastError());
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ", error " +
                 std::to_string(WSAGetLastError());
        return false;
    }
    // Controller traffic is small packets, each waited for by the host.
    const BOOL noDelay = TRUE;
    // The result is not checked, since the link also works without the option, only with more
    // delay.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    return true;
}

int TcpLink::Receive(uint8_t* buffer, int size) {
    const int count = recv(socket_, reinterpret_cast<char*>(buffer), size, 0);
    return count == SOCKET_ERROR ? -1 : count;
}

bool TcpLink::SendAll(const uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // send may take less than it is offered: with 10 bytes to go and 4 taken, the next turn
        // offers the remaining 6.
        const int sent =
            send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
        if (sent == SOCKET_ERROR || sent == 0) {
            return false;
        }
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

void TcpLink::ShutDown() {
    if (socket_ != INVALID_SOCKET) {
        shutdown(socket_, SD_BOTH);
    }
}
