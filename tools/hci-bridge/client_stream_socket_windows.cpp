// A TCP client on Windows. A blocking recv does not return when another
// thread shuts the socket down (under Wine it waits on for the client), so,
// as for the pipe, each receive and send is overlapped and waited for
// together with the stream's shutdown event (stream_events_windows.h).
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "client_stream.h"
#include "stream_events_windows.h"

namespace {

class SocketStream : public ClientStream {
  public:
    SocketStream(SOCKET socket, const StreamEvents& events) : socket_(socket), events_(events) {}
    ~SocketStream() override {
        closesocket(socket_);
        CloseStreamEvents(events_);
    }

    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        return SendInPieces(bytes, count, [this](uint8_t* bytes, DWORD size, DWORD* sent) {
            return Transfer(events_.writeDone, bytes, size, sent);
        });
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        return SendAll(bytes, count) ? static_cast<long>(count) : -1;
    }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        const DWORD chunk = Piece(room);
        DWORD done = 0;
        if (Transfer(events_.readDone, buffer, chunk, &done)) {
            return static_cast<long>(done);  // 0: the client closed its end
        }
        return IsShutDown(events_) ? 0 : -1;
    }
    void ShutDown() override {
        SetEvent(events_.shutDown);
        shutdown(socket_, SD_BOTH);
    }
    std::string LastError() override { return "Winsock error " + std::to_string(error_.load()); }

  private:
    // One receive (done is readDone) or one send (writeDone), on the thread
    // that asked for it; one of each at a time. False, with the error kept,
    // if it failed or the stream was shut down.
    bool Transfer(HANDLE done, uint8_t* buffer, DWORD size, DWORD* transferred) {
        if (IsShutDown(events_)) {
            return Failed(WSAESHUTDOWN);
        }
        WSAOVERLAPPED io{};
        io.hEvent = done;
        WSABUF piece{size, reinterpret_cast<char*>(buffer)};
        DWORD flags = 0;
        const int started = done == events_.readDone
                                ? WSARecv(socket_, &piece, 1, nullptr, &flags, &io, nullptr)
                                : WSASend(socket_, &piece, 1, nullptr, 0, &io, nullptr);
        if (started == SOCKET_ERROR && WSAGetLastError() != WSA_IO_PENDING) {
            return Failed(WSAGetLastError());
        }
        if (started == SOCKET_ERROR) {
            WaitOrCancel(reinterpret_cast<HANDLE>(socket_), done, events_);
        }
        return WSAGetOverlappedResult(socket_, &io, transferred, TRUE, &flags) != FALSE ||
               Failed(WSAGetLastError());
    }
    bool Failed(int error) {
        error_.store(error);
        return false;
    }

    const SOCKET socket_;
    const StreamEvents events_;
    std::atomic<int> error_{0};
};

}  // namespace

std::unique_ptr<ClientStream> SocketClientStream(SocketHandle socket) {
    StreamEvents events;
    if (!MakeStreamEvents(&events)) {
        closesocket(static_cast<SOCKET>(socket));
        return nullptr;
    }
    return std::unique_ptr<ClientStream>(new SocketStream(static_cast<SOCKET>(socket), events));
}
