/*
 * Adapts a connected socket to ClientStream by passing its calls on to the free socket functions.
 * The stream owns the handle from construction to destruction, so nobody else may close it.
 */
#include "client_stream.h"

namespace {

class SocketStream : public ClientStream {
  public:
    explicit SocketStream(SocketHandle socket) : socket_(socket) {}
    ~SocketStream() override { CloseSocket(socket_); }

    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        // The leading :: is needed: inside the class the plain name finds this method, which takes
        // no socket.
        return ::SendAll(socket_, bytes, count);
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        return ::SendSome(socket_, bytes, count);
    }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        return ::ReceiveSome(socket_, buffer, room);
    }
    void ShutDown() override { ::ShutDown(socket_); }
    std::string LastError() override { return LastSocketError(); }

  private:
    const SocketHandle socket_;
};

}  // namespace

std::unique_ptr<ClientStream> SocketClientStream(SocketHandle socket) {
    return std::unique_ptr<ClientStream>(new SocketStream(socket));
}
