// One TCP connection to the controller's port on 127.0.0.1.
#ifndef CARD_BRIDGE_TCP_LINK_H
#define CARD_BRIDGE_TCP_LINK_H

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TcpLink {
  public:
    TcpLink() = default;
    ~TcpLink();
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    bool Connect(unsigned short port, std::string* error);
    // Blocks for the next bytes; 0 when the far end has closed or the link
    // was shut down, -1 on an error.
    int Receive(uint8_t* buffer, int size);
    // Sends all of it; false once the link is broken.
    bool SendAll(const uint8_t* bytes, std::size_t count);
    // Ends both directions, so that a receive in progress returns.
    void ShutDown();

  private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
};

#endif  // CARD_BRIDGE_TCP_LINK_H
