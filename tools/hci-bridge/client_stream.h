// A connected client as the session sees it: a TCP connection, or one on
// the owner-only endpoint (a Unix socket on POSIX, a named pipe on
// Windows). One thread receives and one sends at a time; ShutDown may come
// from any thread. Destroying the stream closes it.
#ifndef HCI_BRIDGE_CLIENT_STREAM_H
#define HCI_BRIDGE_CLIENT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "socket_io.h"

class ClientStream {
  public:
    virtual ~ClientStream() = default;

    // Every byte, or false (the client went away, or ShutDown was called).
    virtual bool SendAll(const uint8_t* bytes, std::size_t count) = 0;
    // What the stream takes without waiting, which may be 0, or -1 on error
    // (streams that cannot tell take everything, waiting as SendAll does).
    virtual long SendSome(const uint8_t* bytes, std::size_t count) = 0;
    // Waits for bytes: the count received (> 0), 0 at the end of the
    // client's stream or after ShutDown, -1 on error.
    virtual long ReceiveSome(uint8_t* buffer, std::size_t room) = 0;
    // Ends both directions, so that a send or receive blocked on another
    // thread returns; the client sees the end once the stream is closed.
    virtual void ShutDown() = 0;
    // The last failed call's error, as text with its number.
    virtual std::string LastError() = 0;

    // Streams that can try a receive without waiting and wait for the client
    // and a wake-up together (sockets on POSIX). The session then sends what
    // waits for the client between its receives (client_writer.h); the others
    // keep the blocking receive and leave sending to the writer's thread.
    virtual bool ReceivesWithoutWaiting() const { return false; }
    // What has come from the client, as ReceiveSome returns it, or
    // NOTHING_YET without waiting.
    static constexpr long NOTHING_YET = -2;
    virtual long ReceiveNow(uint8_t* /*buffer*/, std::size_t /*room*/) { return -1; }
    // Returns once the client has sent bytes or ended, the stream is shut
    // down, or Wake was called (from any thread) since the last return.
    virtual void WaitForClientOrWake() {}
    virtual void Wake() {}
};

// A connected socket as a client stream; it owns the socket.
std::unique_ptr<ClientStream> SocketClientStream(SocketHandle socket);

#endif  // HCI_BRIDGE_CLIENT_STREAM_H
