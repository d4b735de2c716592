// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_io.h"

namespace {

// Room for a burst of back-to-back connects: a full queue refuses them.
constexpr int LISTEN_BACKLOG = 128;

// SOCKET is unsigned and SocketHandle signed, but both are pointer-sized, so the cast loses
// nothing and INVALID_SOCKET corresponds to NO_SOCKET.
SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

bool StartSockets(std::string* why) {
    WSADATA data;
    // WSAStartup returns its error code directly, so the message uses that value and not
    // WSAGetLastError.
    const int failure = WSAStartup(MAKEWORD(2, 2), &data);
    if (failure != 0) {
        *why = "WSAStartup failed with " + std::to_string(failure);
        return false;
    }
    return true;
}

std::string LastSocketError() { return "Winsock error " + std::to_string(WSAGetLastError()); }

SocketHandle ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort,
                      std::string* why) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = inet_addr(address.c_str());
    if (where.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") {
        *why = "\"" + address + "\" is not an IPv4 address";
        return NO_SOCKET;
    }
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        *why = "socket: " + LastSocketError();
        return NO_SOCKET;
    }
    // Without it another process could bind the same port with SO_REUSEADDR
    // and take the connections meant for the card.
    const BOOL exclusive = TRUE;
    int length = sizeof where;
    // The chain stops at the first failing call. Exclusive use has to be set before bind to take
    // effect, and getsockname overwrites where, so a requested port 0 becomes the port the system
    // chose.
    if (setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, LISTEN_BACKLOG) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        *why = "listening on " + address + ":" + std::to_string(port) + ": " + LastSocketError();
        // Closed only after the message is built, because closesocket can change the last error.
        closesocket(listener);
        return NO_SOCKET;
    }
    *boundPort = ntohs(where.sin_port);
    return static_cast<SocketHandle>(listener);
}

int WaitForConnection(SocketHandle tcp, WaitHandle local, int milliseconds) {
    if (local == NO_WAIT_HANDLE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Native(tcp), &readable);
        // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
        // Winsock ignores select's first argument, so 0 serves here.
        const int ready = select(0, &readable, nullptr, nullptr, &limit);
        if (ready == SOCKET_ERROR) {
            return WAIT_BROKEN;
        }
        return ready > 0 ? TCP_CONNECTION : NO_CONNECTION;
    }
    // The pipe's event and the listener in one wait: the listener signals
    // an event of its own. The bridge has one listener, so one event.
    static const WSAEVENT accepting = WSACreateEvent();
    // Registering again on each call is harmless, and it signals the event at once if a connection
    // is already pending. It also makes the listener non-blocking.
    if (accepting == WSA_INVALID_EVENT || WSAEventSelect(Native(tcp), accepting, FD_ACCEPT) != 0) {
        return WAIT_BROKEN;
    }
    const HANDLE events[2] = {accepting, reinterpret_cast<HANDLE>(local)};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(milliseconds));
    WSANETWORKEVENTS happened{};
    // WSAEnumNetworkEvents reads the recorded events and resets the accepting event in one step,
    // so the next wait does not wake for old news. woken is checked only for failure; which source
    // is ready is worked out below.
    if (woken == WAIT_FAILED || WSAEnumNetworkEvents(Native(tcp), accepting, &happened) != 0) {
        return WAIT_BROKEN;
    }
    if ((happened.lNetworkEvents & FD_ACCEPT) != 0) {
        return TCP_CONNECTION;
    }
    // The zero timeout only probes the local event. It is reached when TCP had nothing, so a
    // timed-out wait normally ends here as NO_CONNECTION.
    return WaitForSingleObject(events[1], 0) == WAIT_OBJECT_0 ? LOCAL_CONNECTION : NO_CONNECTION;
}

SocketHandle AcceptClient(SocketHandle listener, std::string* peer, std::string* why) {
    sockaddr_in from{};
    int length = sizeof from;
    const SOCKET client = accept(Native(listener), reinterpret_cast<sockaddr*>(&from), &length);
    if (client == INVALID_SOCKET) {
        *why = "accept: " + LastSocketError();
        return NO_SOCKET;
    }
    // A connection takes on the listener's event and its non-blocking mode,
    // which the wait for clients set on it when it also waits on the pipe.
    u_long blocking = 0;
    // The event selection must be cancelled first: ioctlsocket refuses to restore blocking mode
    // while one is active. SendAll and ReceiveSome rely on the socket blocking.
    if (WSAEventSelect(client, nullptr, 0) != 0 || ioctlsocket(client, FIONBIO, &blocking) != 0) {
        *why = "accept: " + LastSocketError();
        closesocket(client);
        return NO_SOCKET;
    }
    const BOOL on = TRUE;
    // The result is not checked, since the connection still works without the option, only with
    // Nagle's delay.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    *peer = std::string(inet_ntoa(from.sin_addr)) + ":" + std::to_string(ntohs(from.sin_port));
    return static_cast<SocketHandle>(client);
}

bool SendAll(SocketHandle socket, const uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // send takes an int, so larger counts go out in pieces: 0x50000000 bytes are offered as
        // 0x40000000 and then the rest.
        const int chunk = count > 0x40000000 ? 0x40000000 : static_cast<int>(count);
        const int sent = send(Native(socket), reinterpret_cast<const char*>(bytes), chunk, 0);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

long SendSome(SocketHandle socket, const uint8_t* bytes, std::size_t count) {
    // A failure part-way gives -1 even if earlier bytes were already sent.
    return SendAll(socket, bytes, count) ? static_cast<long>(count) : -1;
}

long ReceiveSome(SocketHandle socket, uint8_t* buffer, std::size_t room) {
    // Capping room to fit recv's int only shortens a single read; the caller sees the count
    // actually received.
    const int chunk = room > 0x40000000 ? 0x40000000 : static_cast<int>(room);
    const int received = recv(Native(socket), reinterpret_cast<char*>(buffer), chunk, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

void ShutDown(SocketHandle socket) { shutdown(Native(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { closesocket(Native(socket)); }
