// The writer on its own, with the test as the session thread and as the
// transport's receive thread, on one end of a socket pair: what the session
// thread's sleep must not lose.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every record after the first is part of one burst, so is queued rather
// than sent at once.
constexpr std::chrono::hours ONE_BURST{24};

// Reads count bytes from fd, each wait bounded; fewer if they do not come.
Bytes ReadBytes(int fd, std::size_t count) {
    Bytes got;
    while (got.size() < count) {
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, 5000) != 1) {
            break;
        }
        uint8_t chunk[4096];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

// Ends a wait of the session's that does not end by itself, so that the
// test fails instead of hanging.
class Watchdog {
  public:
    explicit Watchdog(ClientStream& stream)
        : thread_([this, &stream] {
              std::unique_lock<std::mutex> hold(mutex_);
              if (!done_.wait_for(hold, std::chrono::seconds(10), [this] { return over_; })) {
                  fired_.store(true);
                  stream.ShutDown();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            over_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    bool Fired() const { return fired_.load(); }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The session has found nothing to do and is about to sleep when records
// come: the one queued must wake its wait, and it then sends them all.
TEST(ClientWriterTest, ARecordQueuedAsTheSessionGoesToSleepWakesIt) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::unique_ptr<ClientStream> stream = SocketClientStream(ends[0]);
    ASSERT_TRUE(stream->ReceivesWithoutWaiting());
    ClientWriter writer(ONE_BURST);
    writer.Start(stream.get(), true);

    ASSERT_TRUE(writer.MaySleep());
    const Bytes first = {0x04, 0x0e, 0x01, 0xa1};
    const Bytes second = {0x04, 0x0e, 0x02, 0xb2, 0xb3};
    std::thread receiveThread([&] {
        writer.Append(first.data(), first.size());
        writer.Append(second.data(), second.size());
    });
    receiveThread.join();
    {
        Watchdog watchdog(*stream);
        stream->WaitForClientOrWake();
        EXPECT_FALSE(watchdog.Fired()) << "the queued record did not wake the session";
    }
    writer.Woken();
    writer.SendQueued();

    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadBytes(ends[1], expected.size()), expected);
    writer.Stop();
    EXPECT_EQ(writer.FramesSent(), 2u);
    EXPECT_EQ(writer.BytesSent(), expected.size());
    stream.reset();
    close(ends[1]);
}

// Once a record is queued the session must not sleep on it.
TEST(ClientWriterTest, TheSessionDoesNotSleepWhileARecordWaitsForIt) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::unique_ptr<ClientStream> stream = SocketClientStream(ends[0]);
    // The writer thread does not step in.
    ClientWriter writer(ONE_BURST, ONE_BURST);
    writer.Start(stream.get(), true);

    // Awake, the session is left even a lone record.
    const Bytes record = {0x04, 0x0e, 0x01, 0x07};
    writer.Append(record.data(), record.size());
    writer.Append(record.data(), record.size());
    EXPECT_FALSE(writer.MaySleep());
    writer.SendQueued();
    EXPECT_TRUE(writer.MaySleep());
    writer.Woken();

    EXPECT_EQ(ReadBytes(ends[1], 2 * record.size()).size(), 2 * record.size());
    writer.Stop();
    stream.reset();
    close(ends[1]);
}

// A stream that takes a few bytes a send and lets the test act while one
// is under way, as the receive thread does.
class ShortSendStream : public ClientStream {
  public:
    bool SendAll(const uint8_t* bytes, std::size_t count) override {
        taken.insert(taken.end(), bytes, bytes + count);
        return true;
    }
    long SendSome(const uint8_t* bytes, std::size_t count) override {
        const std::size_t took = std::min(count, takesAtMost);
        taken.insert(taken.end(), bytes, bytes + took);
        if (duringSend) {
            std::function<void()> once;
            once.swap(duringSend);
            once();
        }
        return static_cast<long>(took);
    }
    long ReceiveSome(uint8_t*, std::size_t) override { return 0; }
    void ShutDown() override {}
    std::string LastError() override { return "none"; }
    bool ReceivesWithoutWaiting() const override { return true; }

    std::size_t takesAtMost = 3;
    std::function<void()> duringSend;
    Bytes taken;  // written by one sender at a time
};

// The session's send takes part of what was queued while a record comes:
// the rest goes to the client before that record, and every frame is
// counted once its last byte has gone.
TEST(ClientWriterTest, WhatTheClientDidNotTakeGoesBeforeWhatCameMeanwhile) {
    ShortSendStream stream;
    ClientWriter writer(ONE_BURST, ONE_BURST);
    writer.Start(&stream, true);
    const Bytes a = {0x04, 0x0e, 0x02, 0xa1, 0xa2};
    const Bytes b = {0x04, 0x0e, 0x01, 0xb1};
    const Bytes c = {0x04, 0x0e, 0x03, 0xc1, 0xc2, 0xc3};
    writer.Append(a.data(), a.size());
    writer.Append(b.data(), b.size());
    stream.duringSend = [&] { writer.Append(c.data(), c.size()); };
    writer.SendQueued();
    // What is left is the writer thread's; Stop waits for it.
    writer.Stop();

    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(stream.taken, expected);
    EXPECT_EQ(writer.FramesSent(), 3u);
    EXPECT_EQ(writer.BytesSent(), expected.size());
}

}  // namespace
