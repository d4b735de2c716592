// The card driver's end of a named pipe. It serves \\.\pipe\<name> the way
// the card's kernel driver serves the card: a client that opens the pipe
// reads what this side sends, and what the client writes is captured here
// (or handed to a sink).
//
// One thread owns every pipe handle; the calls below hand it work and wait,
// always with a limit, for it to be done. A fixed pool of pipe instances is
// created up front and recycled, so that a client can open the pipe again
// right after closing it and the handles this server owns do not change
// while it runs.
#ifndef PCMCIA_TESTS_WINE_PIPE_CARD_SERVER_H
#define PCMCIA_TESTS_WINE_PIPE_CARD_SERVER_H

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_sync.h"

using Bytes = std::vector<uint8_t>;

struct PipeCardOptions {
    // The pipe's buffer towards the client. 0 makes every write wait until
    // the client has read all of it, so each chunk sent reaches the client's
    // reads as it was cut, and "sent" means "read by the client". A bridge
    // wants a real buffer.
    DWORD sendBufferSize = 0;
    // The pipe's buffer from the client. 0 makes every client write wait
    // until this side has read all of it, so a server that stops taking
    // (StopTaking) leaves the client's writes pending.
    DWORD receiveBufferSize = 64 * 1024;
    // Instances kept listening or connected: a client can open the pipe this
    // many times before the server must have taken back the instances of
    // clients that closed (Settle() waits for that).
    int instances = 8;
};

// How the chunks sent so far met the client's reads (buffer size 0 only).
struct PipeSendStats {
    std::size_t intoPendingRead = 0;  // the client had a read waiting
    std::size_t waitedForRead = 0;    // the chunk waited for the client's next read
};

class PipeCardServer {
  public:
    // Bytes the client wrote, in order, called on the server's thread.
    using Sink = std::function<void(const uint8_t* bytes, std::size_t count)>;

    PipeCardServer();
    ~PipeCardServer();
    PipeCardServer(const PipeCardServer&) = delete;
    PipeCardServer& operator=(const PipeCardServer&) = delete;

    // Creates the instances, all listening, and the server thread. Fails if
    // another server already has the name. Without a sink, what clients
    // write is kept for Captured().
    bool Start(const std::string& pipeName, const PipeCardOptions& options, std::string* error,
               Sink sink = nullptr);
    // Disconnects every client and closes everything. Safe to call twice.
    void Stop();

    static std::string PipePath(const std::string& pipeName);     // \\.\pipe\<name>
    static std::wstring PipeNtName(const std::string& pipeName);  // \Device\NamedPipe\<name>

    // Queues chunks for the most recently connected client, one pipe write
    // each, in order; a chunk is written once the one before it has been
    // taken. Chunks queued while no client is connected wait for one; a
    // client that goes away takes the rest of the queue with it. Empty
    // chunks are skipped.
    void Send(std::vector<Bytes> chunks);
    // True once everything queued has been taken; false after the limit, or
    // when the client went away first.
    bool WaitSent(std::chrono::milliseconds limit);
    // Drops what is queued and what a pending write still holds.
    bool Silence(std::chrono::milliseconds limit);
    PipeSendStats SendStats() const;

    bool WaitCaptured(std::size_t count, std::chrono::milliseconds limit);
    Bytes Captured() const;

    // Connections accepted since start.
    std::size_t ConnectionCount() const;
    // True once at least `connections` have been accepted and every client
    // has closed its end since; false after the limit.
    bool WaitClientsGone(std::size_t connections, std::chrono::milliseconds limit);
    // Breaks every connection from this side: the clients' pending and later
    // reads and writes fail. The instances listen again.
    bool DisconnectClients(std::chrono::milliseconds limit);
    // Catches up: instances whose client has closed its end listen again.
    bool Settle(std::chrono::milliseconds limit);
    // Stops reading what clients write (what a read already took is kept),
    // and starts again.
    bool StopTaking(std::chrono::milliseconds limit);
    bool ResumeTaking(std::chrono::milliseconds limit);
    // True once a client's write waits in the pipe, not read; false after
    // the limit.
    bool WaitForUntakenWrite(std::chrono::milliseconds limit);

    // Every handle the server holds while it runs (fixed from start to stop).
    void AppendOwnHandles(std::vector<HANDLE>* handles) const;

  private:
    struct Instance;
    enum class Request { None, Disconnect, Settle, Silence, StopTaking, ResumeTaking, Peek };

    static DWORD WINAPI ThreadMain(LPVOID server);
    void Run();
    void ServeRequest();
    void Complete(Instance& instance, bool isWrite);
    void Listen(Instance& instance);
    void OnConnected(Instance& instance);
    void IssueRead(Instance& instance);
    void Deliver(Instance& instance, DWORD count);
    void IssueWrite();
    void CancelWrite(Instance& instance);
    void CancelRead(Instance& instance);
    void Recycle(Instance& instance);
    void CatchUp();
    void FailSend();
    bool Ask(Request request, std::chrono::milliseconds limit);
    Instance* ActiveClient();

    PipeCardOptions options_;
    Sink sink_;
    std::vector<std::unique_ptr<Instance>> instances_;
    HANDLE wake_ = nullptr;       // auto-reset: work for the server thread
    HANDLE thread_ = nullptr;     // the server thread
    uint64_t connectSerial_ = 0;  // server thread only
    bool taking_ = true;          // server thread only: reads are issued

    mutable TestLock mutex_;
    mutable TestCondition changed_;
    bool stopping_ = false;
    std::deque<Bytes> toSend_;
    bool sendInFlight_ = false;
    bool sendFailed_ = false;
    PipeSendStats stats_;
    Bytes captured_;
    int connected_ = 0;
    std::size_t connections_ = 0;
    Request request_ = Request::None;
    uint64_t requestsServed_ = 0;
    DWORD untaken_ = 0;  // bytes waiting in the pipes at the last Peek
};

#endif  // PCMCIA_TESTS_WINE_PIPE_CARD_SERVER_H
