#include "client_writer.h"

void ClientWriter::Start(ClientStream* client, bool sessionSends) {
    client_ = client;
    sessionSends_ = sessionSends;
    thread_ = std::thread([this] { Run(); });
}

void ClientWriter::Append(const uint8_t* bytes, std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    room_.wait(hold, [this] { return broken_ || stopping_ || waiting_.size() < MAX_WAITING; });
    if (broken_ || stopping_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const bool alone = now - lastAppend_ > burstGap_;
    lastAppend_ = now;
    // An awake session sends it with what follows, before it next looks at
    // the client.
    const bool sessionAwake = sessionSends_ && !sessionAsleep_ && !writerOwns_;
    if (alone && !sessionAwake && waiting_.empty() && sender_ == Sender::NONE) {
        SendAtOnce(hold, bytes, count);
        return;
    }
    const bool wasEmpty = waiting_.empty();
    Queue(bytes, count, now);
    if (!sessionSends_ || writerOwns_) {
        hold.unlock();
        // Only an empty queue can have the writer asleep on it.
        if (wasEmpty) {
            queued_.notify_one();
        }
        return;
    }
    if (sessionAsleep_) {
        // Woken once: the session sends all that is queued when it wakes.
        sessionAsleep_ = false;
        hold.unlock();
        client_->Wake();
        return;
    }
    if (!ticking_) {
        // The session is awake but may stay inside a card write: the writer
        // thread looks every tick while records come.
        ticking_ = true;
        hold.unlock();
        queued_.notify_one();
    }
}

void ClientWriter::Queue(const uint8_t* bytes, std::size_t count, Clock::time_point now) {
    if (waiting_.empty()) {
        firstQueuedAt_ = now;
    }
    waiting_.insert(waiting_.end(), bytes, bytes + count);
    bytesGiven_ += count;
    frameEnds_.push_back(bytesGiven_);
}

void ClientWriter::SendAtOnce(std::unique_lock<std::mutex>& hold, const uint8_t* bytes,
                              std::size_t count) {
    // Only this thread appends, and no other sends: none can start while
    // the lock is let go.
    sender_ = Sender::RECEIVER;
    hold.unlock();
    const long sent = client_->SendSome(bytes, count);
    hold.lock();
    SendEnded();
    bytesGiven_ += count;
    frameEnds_.push_back(bytesGiven_);
    if (sent < 0) {
        MarkBroken();
        return;
    }
    const std::size_t done = static_cast<std::size_t>(sent);
    CountSent(done);
    if (done == count) {
        return;
    }
    // The client is behind: the writer waits for room for the rest.
    firstQueuedAt_ = Clock::now();
    waiting_.insert(waiting_.end(), bytes + done, bytes + count);
    HandToWriter();
}

void ClientWriter::CountSent(std::size_t done) {
    bytesSent_ += done;
    while (!frameEnds_.empty() && frameEnds_.front() <= bytesSent_) {
        frameEnds_.pop_front();
        ++framesSent_;
    }
}

void ClientWriter::HandToWriter() {
    writerOwns_ = true;
    queued_.notify_one();
}

void ClientWriter::MarkBroken() {
    // The session's wait for the client ends on the shut stream.
    broken_ = true;
    waiting_.clear();
    client_->ShutDown();
    room_.notify_all();
}

void ClientWriter::SendQueued() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!sessionSends_ || waiting_.empty() || sender_ != Sender::NONE || writerOwns_ || broken_) {
        return;
    }
    sessionSending_.swap(waiting_);
    sender_ = Sender::SESSION;
    hold.unlock();
    room_.notify_all();
    const long sent = client_->SendSome(sessionSending_.data(), sessionSending_.size());
    hold.lock();
    SendEnded();
    if (sent < 0) {
        MarkBroken();
        sessionSending_.clear();
        return;
    }
    const std::size_t done = static_cast<std::size_t>(sent);
    CountSent(done);
    if (done < sessionSending_.size()) {
        // In front of what was queued meanwhile; the writer waits for room.
        waiting_.insert(waiting_.begin(), sessionSending_.begin() + static_cast<long>(done),
                        sessionSending_.end());
        firstQueuedAt_ = Clock::now();
        HandToWriter();
    }
    sessionSending_.clear();
}

bool ClientWriter::MaySleep() {
    std::lock_guard<std::mutex> hold(mutex_);
    // A writer that is sending goes on with what is queued behind.
    if (!waiting_.empty() && !writerOwns_ && sender_ != Sender::WRITER && !broken_) {
        return false;
    }
    sessionAsleep_ = true;
    return true;
}

void ClientWriter::Woken() {
    std::lock_guard<std::mutex> hold(mutex_);
    sessionAsleep_ = false;
}

void ClientWriter::SessionEnds() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        sessionSends_ = false;
        sessionAsleep_ = false;
    }
    queued_.notify_one();
}

bool ClientWriter::Broken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return broken_;
}

void ClientWriter::SendEnded() {
    sender_ = Sender::NONE;
    sendEnded_.notify_all();
}

bool ClientWriter::BrokenOnceSendsEnd(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    // A failed send marks the client broken before it counts as ended.
    sendEnded_.wait_for(hold, limit, [this] { return broken_ || sender_ == Sender::NONE; });
    return broken_;
}

void ClientWriter::Stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        sessionSends_ = false;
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

bool ClientWriter::WriterSendsNow(Clock::time_point now) const {
    return !waiting_.empty() && sender_ == Sender::NONE &&
           (!sessionSends_ || writerOwns_ || now - firstQueuedAt_ >= tick_);
}

void ClientWriter::Run() {
    std::vector<uint8_t> sending;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (broken_) {
            return;
        }
        if (WriterSendsNow(now)) {
            sending.swap(waiting_);
            sender_ = Sender::WRITER;
            writerOwns_ = false;
            hold.unlock();
            room_.notify_all();
            // A client that stopped reading is ended by the session shutting
            // the stream down, which makes this send fail.
            const bool sent = client_->SendAll(sending.data(), sending.size());
            hold.lock();
            SendEnded();
            if (!sent) {
                MarkBroken();
                return;
            }
            CountSent(sending.size());
            sending.clear();
            // What came meanwhile is behind this send: the writer goes on.
            writerOwns_ = !waiting_.empty();
            continue;
        }
        if (stopping_ && waiting_.empty()) {
            return;
        }
        if (!sessionSends_ || !ticking_) {
            queued_.wait(hold);
            continue;
        }
        // Wakes when the oldest record has waited a tick; the writer stops
        // looking once a tick passed with nothing queued, until the next
        // record is left to the session (a card write that does not end
        // then costs no wake-ups while nothing comes).
        const Clock::time_point due = firstQueuedAt_ + tick_;
        const bool waitForOldest = !waiting_.empty() && due > now;
        if (queued_.wait_until(hold, waitForOldest ? due : now + tick_) ==
                std::cv_status::timeout &&
            waiting_.empty()) {
            ticking_ = false;
        }
    }
}
