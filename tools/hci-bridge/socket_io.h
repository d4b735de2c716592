// The few socket calls the bridge makes, the same on Winsock and on POSIX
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

// A listening TCP socket on address:port (port 0: any free one, reported in
// boundPort) that no other socket can share; NO_SOCKET with why set on
// failure.
SocketHandle ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort,
                      std::string* why);

// What a wait for clients watches beside the TCP listener: on POSIX a
// listening socket, on Windows an event set while a client is there.
using WaitHandle = intptr_t;
constexpr WaitHandle NO_WAIT_HANDLE = -1;

// TCP_CONNECTION or LOCAL_CONNECTION for where a client waits (TCP first),
// NO_CONNECTION when milliseconds passed first, WAIT_BROKEN on error. local
// may be NO_WAIT_HANDLE.
constexpr int TCP_CONNECTION = 0;
constexpr int LOCAL_CONNECTION = 1;
constexpr int NO_CONNECTION = -1;
constexpr int WAIT_BROKEN = -2;
int WaitForConnection(SocketHandle tcp, WaitHandle local, int milliseconds);

// The next TCP connection with Nagle's delay off, and its peer as
// "ADDRESS:PORT".
SocketHandle AcceptClient(SocketHandle listener, std::string* peer, std::string* why);

// Every byte, or false (the peer went away, or ShutDown was called).
bool SendAll(SocketHandle socket, const uint8_t* bytes, std::size_t count);
// What the socket takes without waiting (POSIX; Winsock's blocking send
// takes everything): the count sent, which may be 0, or -1 on error.
long SendSome(SocketHandle socket, const uint8_t* bytes, std::size_t count);
// Waits for bytes: the count received (> 0), 0 at the end of the peer's
// stream or after ShutDown, -1 on error.
long ReceiveSome(SocketHandle socket, uint8_t* buffer, std::size_t room);

// Ends both directions, so that a send or receive blocked on another thread
// returns; the handle stays valid until CloseSocket.
void ShutDown(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// The last socket call's error, as text with its number.
std::string LastSocketError();

#endif  // HCI_BRIDGE_SOCKET_IO_H
