#include "pipe_client_stream.h"

#include <atomic>
#include <string>

namespace {

constexpr DWORD LARGEST_TRANSFER = 0x40000000;

HANDLE ManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

class PipeStream : public ClientStream {
  public:
    PipeStream(HANDLE pipe, HANDLE shutDown, HANDLE readDone, HANDLE writeDone)
        : pipe_(pipe), shutDown_(shutDown), readDone_(readDone), writeDone_(writeDone) {}
    ~PipeStream() override {
        // Not DisconnectNamedPipe, which would throw away what the client
        // has not read yet (a refusal's line): closed, the client reads what
        // is left and then finds the pipe ended.
        CloseHandle(pipe_);
        CloseHandle(shutDown_);
        CloseHandle(readDone_);
        CloseHandle(writeDone_);
    }

    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            const DWORD chunk = count > LARGEST_TRANSFER ? LARGEST_TRANSFER : DWORD(count);
            DWORD done = 0;
            if (Transfer(writeDone_, const_cast<uint8_t*>(bytes), chunk, &done) != ERROR_SUCCESS ||
                done == 0) {
                return false;
            }
            bytes += done;
            count -= done;
        }
        return true;
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        return SendAll(bytes, count) ? static_cast<long>(count) : -1;
    }
    long ReceiveSome(uint8_t* buffer, std::size_t room) override {
        const DWORD chunk = room > LARGEST_TRANSFER ? LARGEST_TRANSFER : DWORD(room);
        for (;;) {
            DWORD done = 0;
            const DWORD error = Transfer(readDone_, buffer, chunk, &done);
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
    void ShutDown() override { SetEvent(shutDown_); }
    std::string LastError() override { return "Windows error " + std::to_string(error_.load()); }

  private:
    // One read or one write, on the thread that asked for it: done is
    // readDone_ for reads, writeDone_ for writes (one of each at a time).
    // A shutdown ends the wait; CancelIo then ends the I/O, which it can
    // because this thread started it. Returns the error, ERROR_SUCCESS if
    // none.
    DWORD Transfer(HANDLE done, uint8_t* buffer, DWORD size, DWORD* transferred) {
        if (WaitForSingleObject(shutDown_, 0) == WAIT_OBJECT_0) {
            return Failed(ERROR_OPERATION_ABORTED);
        }
        OVERLAPPED io{};
        io.hEvent = done;
        const BOOL started = done == readDone_ ? ReadFile(pipe_, buffer, size, nullptr, &io)
                                               : WriteFile(pipe_, buffer, size, nullptr, &io);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return Failed(GetLastError());
        }
        if (!started) {
            const HANDLE waits[2] = {done, shutDown_};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(pipe_);
            }
        }
        return GetOverlappedResult(pipe_, &io, transferred, TRUE) ? ERROR_SUCCESS
                                                                  : Failed(GetLastError());
    }
    DWORD Failed(DWORD error) {
        error_.store(error);
        return error;
    }

    const HANDLE pipe_;
    const HANDLE shutDown_;
    const HANDLE readDone_;
    const HANDLE writeDone_;
    std::atomic<DWORD> error_{0};
};

}  // namespace

std::unique_ptr<ClientStream> PipeClientStream(HANDLE pipe) {
    HANDLE events[3] = {ManualResetEvent(), ManualResetEvent(), ManualResetEvent()};
    if (events[0] == nullptr || events[1] == nullptr || events[2] == nullptr) {
        for (HANDLE event : events) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
        CloseHandle(pipe);
        return nullptr;
    }
    return std::unique_ptr<ClientStream>(new PipeStream(pipe, events[0], events[1], events[2]));
}
