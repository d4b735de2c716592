/*
 * Runs one client session on its own thread and lets another thread stop, await and collect it.
 * mutex_ guards client_ and ended_, which both threads touch; the session thread drops the stream
 * and sets ended_ in one locked step. Collect joins the thread before it lets the session go,
 * which readies the slot for the next Start.
 */
#include "session_slot.h"

#include "bridge_log.h"

SessionSlot::~SessionSlot() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SessionSlot::Start(std::unique_ptr<ClientSession> session,
                        std::unique_ptr<ClientStream> client, const std::string& peer) {
    session_ = std::move(session);
    ClientStream* stream = client.get();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = false;
        client_ = std::move(client);
    }
    ClientSession* running = session_.get();
    thread_ = std::thread([this, running, stream, peer] {
        const std::string closing = running->Run(*stream, peer);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            client_.reset();
            ended_ = true;
        }
        // Said after the slot is free: a client that connects on reading
        // the line finds the card free.
        endedChanged_.notify_all();
        LogLine(closing);
    });
}

bool SessionSlot::Running() {
    std::lock_guard<std::mutex> hold(mutex_);
    return session_ != nullptr && !ended_;
}

bool SessionSlot::Closing() { return Running() && session_->Closing(); }

bool SessionSlot::WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return endedChanged_.wait_for(hold, limit, [this] { return session_ == nullptr || ended_; });
}

void SessionSlot::RequestStop() {
    // The lock keeps the session thread from destroying the stream between the null check and
    // ShutDown.
    std::lock_guard<std::mutex> hold(mutex_);
    if (client_ != nullptr) {
        client_->ShutDown();
    }
}

Traffic SessionSlot::Collect() {
    Traffic traffic;
    // The join comes first because the thread uses the session through a raw pointer until Run
    // returns.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (session_ != nullptr) {
        traffic = session_->TrafficSoFar();
        session_.reset();
    }
    return traffic;
}
