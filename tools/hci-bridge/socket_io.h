// The few TCP calls the bridge makes, the same on Winsock and on POSIX
// sockets. Every wait is bounded by the caller.
#ifndef HCI_BRIDGE_SOCKET_IO_H
#define HCI_BRIDGE_SOCKET_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

using SocketHandle = intptr_t;
constexpr SocketHandle NO_SOCKET = -1;

// Winsock's start-up; nothing elsewhere.
bool StartSockets(std::string* why);

// A listening socket on address:port (port 0: any free one, reported in
// boundPort); NO_SOCKET with why set on failure.
SocketHandle ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort,
                      std::string* why);

// 1 once the socket has something to read (or to accept), 0 when
// milliseconds passed first, -1 on error.
int WaitReadable(SocketHandle socket, int milliseconds);

// The next connection with Nagle's delay off, and its peer as "ADDRESS:PORT".
SocketHandle AcceptClient(SocketHandle listener, std::string* peer, std::string* why);

// Every byte, or false (the peer went away, or ShutDown was called).
bool SendAll(SocketHandle socket, const uint8_t* bytes, std::size_t count);
// Bytes received (> 0), 0 at the end of the peer's stream, -1 on error.
long ReceiveSome(SocketHandle socket, uint8_t* buffer, std::size_t room);

// Ends both directions, so that a send or receive blocked on another thread
// returns; the handle stays valid until CloseSocket.
void ShutDown(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// The last socket call's error, as text with its number.
std::string LastSocketError();

#endif  // HCI_BRIDGE_SOCKET_IO_H
