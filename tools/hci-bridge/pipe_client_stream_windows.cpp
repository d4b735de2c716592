#include "pipe_client_stream.h"

#include <atomic>
#include <string>

#include "stream_events_windows.h"

namespace {

class PipeStream : public ClientStream {
  public:
    PipeStream(HANDLE pipe, const StreamEvents& events) : pipe_(pipe), events_(events) {}
    ~PipeStream() override {
        // Not DisconnectNamedPipe, which would throw away what the client
        // has not read yet (a refusal's line): closed, the client reads what
        // is left and then finds the pipe ended.
        CloseHandle(pipe_);
        CloseStreamEvents(events_);
    }

    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        return SendInPieces(bytes, count, [this](uint8_t* bytes, DWORD size, DWORD* sent) {
            return Transfer(events_.writeDone, bytes, size, sent) == ERROR_SUCCESS;
        });
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        return SendAll(bytes, count) ? static_cast<long>(count) : -1;
    }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        const DWORD chunk = Piece(room);
        for (;;) {
            DWORD done = 0;
            const DWORD error = Transfer(events_.readDone, buffer, chunk, &done);
            if (error != ERROR_SUCCESS) {
                // The client closed its end, or the stream was shut down.
                return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
                               error == ERROR_OPERATION_ABORTED
                           ? 0
                           : -1;
            }
            // A client's empty write reads as 0 bytes: not the end.
            if (done > 0) {
                return static_cast<long>(done);
            }
        }
    }
    void ShutDown() override { SetEvent(events_.shutDown); }
    std::string LastError() override { return "Windows error " + std::to_string(error_.load()); }

  private:
    // One read (done is readDone) or one write (writeDone), on the thread
    // that asked for it; one of each at a time. Returns the error,
    // ERROR_SUCCESS if none.
    DWORD Transfer(HANDLE done, uint8_t* buffer, DWORD size, DWORD* transferred) {
        if (IsShutDown(events_)) {
            return Failed(ERROR_OPERATION_ABORTED);
        }
        OVERLAPPED io{};
        io.hEvent = done;
        const BOOL started = done == events_.readDone
                                 ? ReadFile(pipe_, buffer, size, nullptr, &io)
                                 : WriteFile(pipe_, buffer, size, nullptr, &io);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return Failed(GetLastError());
        }
        if (!started) {
            WaitOrCancel(pipe_, done, events_);
        }
        return GetOverlappedResult(pipe_, &io, transferred, TRUE) ? ERROR_SUCCESS
                                                                  : Failed(GetLastError());
    }
    DWORD Failed(DWORD error) {
        error_.store(error);
        return error;
    }

    const HANDLE pipe_;
    const StreamEvents events_;
    std::atomic<DWORD> error_{0};
};

}  // namespace

std::unique_ptr<ClientStream> PipeClientStream(HANDLE pipe) {
    StreamEvents events;
    if (!MakeStreamEvents(&events)) {
        CloseHandle(pipe);
        return nullptr;
    }
    return std::unique_ptr<ClientStream>(new PipeStream(pipe, events));
}
