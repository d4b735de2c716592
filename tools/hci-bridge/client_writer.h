// The bytes on their way to the client, and who sends them when.
//
// Records that follow each other closely (one read from the card) are
// queued and sent together, so that the client wakes once for the burst.
// Who sends:
//
// - The session thread, with a stream that receives without waiting
//   (sockets on POSIX): it is awake anyway while the client sends, and
//   sends what is queued, without waiting, before each receive from the
//   client (SendQueued). While it is awake every record is left to it, even
//   a lone one. It sleeps only when neither direction has work (MaySleep,
//   Woken), and a record queued while it sleeps wakes it through the stream.
// - The transport's receive thread, for a record that comes alone (the link
//   was quiet) while the session sleeps or does not send: it sends it at
//   once, so a lone answer costs no hand-off and no wake-up.
// - The writer's own thread: on the other streams (Windows) for every
//   burst; for what the client did not take at once (it then waits for
//   room, and goes on with what queued meanwhile); and for records the
//   session thread has left waiting for a tick, as when it is inside a card
//   write that does not end. While records are left to the session the
//   writer thread looks every tick.
//
// When the client reads more slowly than the card delivers, the waiting
// bytes are capped: the receive thread then waits, which holds reception up
// rather than buffering without bound. One thread sends at a time, and only
// from the front of the queue, so which thread sends never changes the
// order.
#ifndef HCI_BRIDGE_CLIENT_WRITER_H
#define HCI_BRIDGE_CLIENT_WRITER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "client_stream.h"

class ClientWriter {
  public:
    // At most this many bytes wait for the client.
    static constexpr std::size_t MAX_WAITING = 256 * 1024;
    // The longest a queued record waits for an awake session thread before
    // the writer thread sends it.
    static constexpr std::chrono::microseconds TICK{1000};

    // A record within this of the one before belongs to the same burst.
    static constexpr std::chrono::microseconds BURST_GAP{20};

    // Tests make every record but the first part of one burst, or the
    // writer thread wait longer.
    explicit ClientWriter(std::chrono::microseconds burstGap = BURST_GAP,
                          std::chrono::microseconds tick = TICK)
        : burstGap_(burstGap), tick_(tick) {}
    ~ClientWriter() { Stop(); }
    ClientWriter(const ClientWriter&) = delete;
    ClientWriter& operator=(const ClientWriter&) = delete;

    // sessionSends: the session thread calls SendQueued between its
    // receives, until SessionEnds.
    void Start(ClientStream* client, bool sessionSends);
    // Sends or queues one frame; waits while the queue is full. Once the
    // client is broken (a send failed, the stream has been shut down)
    // nothing more is queued or sent.
    void Append(const uint8_t* bytes, std::size_t count);
    bool Broken();
    // Broken, once a send in flight on another thread has come back (waiting
    // at most limit): a reset from the client is reported to one call only,
    // and when a send takes it, a receive that ends at the same time sees
    // just the end of the stream.
    bool BrokenOnceSendsEnd(std::chrono::milliseconds limit);
    // Ends the thread once what is queued has been sent or the stream has
    // been shut down; nothing is queued after that.
    void Stop();

    // The session thread's part. SendQueued sends what is queued as far as
    // the client takes it without waiting; the rest goes to the writer
    // thread. MaySleep: true if nothing is left for the session to send, and
    // then until Woken a record queued wakes the stream's wait.
    void SendQueued();
    bool MaySleep();
    void Woken();
    // From now on the writer thread sends everything queued.
    void SessionEnds();

    // What the client has been sent (handed to the stream) so far.
    uint64_t FramesSent();
    uint64_t BytesSent();

  private:
    void Run();

    using Clock = std::chrono::steady_clock;

    enum class Sender { NONE, RECEIVER, SESSION, WRITER };

    // Lock held by hold for all of these. SendAtOnce sends what the stream
    // takes and queues the rest.
    void SendAtOnce(std::unique_lock<std::mutex>& hold, const uint8_t* bytes, std::size_t count);
    void Queue(const uint8_t* bytes, std::size_t count, Clock::time_point now);
    // What a send that took done bytes off the front completed.
    void CountSent(std::size_t done);
    // After a sender other than the writer left bytes: the writer takes over.
    void HandToWriter();
    bool WriterSendsNow(Clock::time_point now) const;
    void MarkBroken();
    // No send is in flight any more.
    void SendEnded();

    const std::chrono::microseconds burstGap_;
    const std::chrono::microseconds tick_;
    ClientStream* client_ = nullptr;
    std::thread thread_;
    Clock::time_point lastAppend_{};
    std::mutex mutex_;
    std::condition_variable queued_;  // for the writer thread
    std::condition_variable room_;    // room in the queue, or broken
    std::condition_variable sendEnded_;
    std::vector<uint8_t> waiting_;
    Clock::time_point firstQueuedAt_{};  // of the oldest byte in waiting_
    Sender sender_ = Sender::NONE;       // who has bytes off the queue
    bool sessionSends_ = false;
    bool sessionAsleep_ = false;
    bool writerOwns_ = false;  // the queue is the writer thread's to send
    bool ticking_ = false;     // the writer thread wakes every tick
    bool stopping_ = false;
    bool broken_ = false;
    // Frames are counted when their last byte is sent: the ends of the
    // frames not yet sent, in bytes from the first record on.
    std::deque<uint64_t> frameEnds_;
    uint64_t bytesGiven_ = 0;
    uint64_t framesSent_ = 0;
    uint64_t bytesSent_ = 0;
    std::vector<uint8_t> sessionSending_;
};

#endif  // HCI_BRIDGE_CLIENT_WRITER_H
