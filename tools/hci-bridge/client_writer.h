// The bytes on their way to the client. A record that comes alone (the link
// was quiet) is sent at once by the thread that delivers it, the transport's
// receive thread: no hand-off, so a lone answer costs no wake-up. Records
// that follow it closely (the rest of one read from the card) are queued,
// and the writer's own thread sends all that is waiting in one send, so that
// the client wakes once for the burst. When the client reads more slowly
// than the card delivers, the waiting bytes are capped: the receive thread
// then waits, which holds reception up rather than buffering without bound.
// Which thread sends never changes the order: a record is sent at once only
// when nothing is queued or being sent.
#ifndef HCI_BRIDGE_CLIENT_WRITER_H
#define HCI_BRIDGE_CLIENT_WRITER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client_stream.h"

class ClientWriter {
  public:
    // At most this many bytes wait for the client.
    static constexpr std::size_t MAX_WAITING = 256 * 1024;

    ClientWriter() = default;
    ~ClientWriter() { Stop(); }
    ClientWriter(const ClientWriter&) = delete;
    ClientWriter& operator=(const ClientWriter&) = delete;

    void Start(ClientStream* client);
    // Sends or queues one frame; waits while the queue is full. Once the
    // client is broken (a send failed, the stream has been shut down)
    // nothing more is queued or sent.
    void Append(const uint8_t* bytes, std::size_t count);
    bool Broken();
    // Ends the thread once what is queued has been sent or the stream has
    // been shut down; nothing is queued after that.
    void Stop();

    // What the client has been sent (handed to the stream) so far.
    uint64_t FramesSent();
    uint64_t BytesSent();

  private:
    void Run();

    using Clock = std::chrono::steady_clock;
    // A record within this of the one before belongs to the same burst.
    static constexpr std::chrono::microseconds BURST_GAP{20};

    // Lock held by hold; sends at once what the stream takes, queues the
    // rest.
    void SendAtOnce(std::unique_lock<std::mutex>& hold, const uint8_t* bytes, std::size_t count);

    ClientStream* client_ = nullptr;
    std::thread thread_;
    Clock::time_point lastAppend_{};
    bool writerSending_ = false;
    std::mutex mutex_;
    std::condition_variable queued_;  // bytes queued, or stopping
    std::condition_variable room_;    // room in the queue, or broken
    std::vector<uint8_t> waiting_;
    uint64_t waitingFrames_ = 0;
    bool stopping_ = false;
    bool broken_ = false;
    uint64_t framesSent_ = 0;
    uint64_t bytesSent_ = 0;
};

#endif  // HCI_BRIDGE_CLIENT_WRITER_H
