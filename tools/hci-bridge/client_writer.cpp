#include "client_writer.h"

void ClientWriter::Start(ClientStream* client) {
    client_ = client;
    thread_ = std::thread([this] { Run(); });
}

void ClientWriter::Append(const uint8_t* bytes, std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    room_.wait(hold, [this] { return broken_ || stopping_ || waiting_.size() < MAX_WAITING; });
    if (broken_ || stopping_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const bool alone = now - lastAppend_ > BURST_GAP;
    lastAppend_ = now;
    if (alone && waiting_.empty() && !writerSending_) {
        SendAtOnce(hold, bytes, count);
        return;
    }
    const bool wasEmpty = waiting_.empty();
    waiting_.insert(waiting_.end(), bytes, bytes + count);
    ++waitingFrames_;
    hold.unlock();
    // Only an empty queue can have the writer asleep on it.
    if (wasEmpty) {
        queued_.notify_one();
    }
}

void ClientWriter::SendAtOnce(std::unique_lock<std::mutex>& hold, const uint8_t* bytes,
                              std::size_t count) {
    // Only this thread appends, and the writer has nothing: no other send
    // can start while the lock is let go.
    hold.unlock();
    const long sent = client_->SendSome(bytes, count);
    hold.lock();
    if (sent < 0) {
        broken_ = true;
        client_->ShutDown();
        room_.notify_all();
        return;
    }
    const std::size_t done = static_cast<std::size_t>(sent);
    bytesSent_ += done;
    if (done == count) {
        ++framesSent_;
        return;
    }
    // The client is behind: the writer waits for room for the rest. The
    // frame is counted when its last byte goes.
    waiting_.insert(waiting_.end(), bytes + done, bytes + count);
    ++waitingFrames_;
    hold.unlock();
    queued_.notify_one();
}

bool ClientWriter::Broken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return broken_;
}

void ClientWriter::Stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    room_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

uint64_t ClientWriter::FramesSent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return framesSent_;
}

uint64_t ClientWriter::BytesSent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytesSent_;
}

void ClientWriter::Run() {
    std::vector<uint8_t> sending;
    for (;;) {
        uint64_t frames = 0;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            queued_.wait(hold, [this] { return !waiting_.empty() || stopping_; });
            if (waiting_.empty()) {
                return;
            }
            sending.swap(waiting_);
            frames = waitingFrames_;
            waitingFrames_ = 0;
            writerSending_ = true;
        }
        room_.notify_all();
        // A client that stopped reading is ended by the session shutting the
        // stream down, which makes this send fail.
        const bool sent = client_->SendAll(sending.data(), sending.size());
        std::lock_guard<std::mutex> hold(mutex_);
        writerSending_ = false;
        if (!sent) {
            // The session's wait for the client ends on the shut stream.
            broken_ = true;
            waiting_.clear();
            client_->ShutDown();
            room_.notify_all();
            return;
        }
        framesSent_ += frames;
        bytesSent_ += sending.size();
        sending.clear();
    }
}
