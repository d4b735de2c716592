/*
 * Runs posted writes one after another on a single thread, handing the work over and the result
 * back under one mutex and one condition variable. Post fills the slot and clears done_; Run
 * empties the slot, writes, then sets fed_ and done_ for WaitFed.
 */
#include "stream_feeder.h"

#include "bench_clock.h"

namespace {

// Long enough for the reading thread to be parked in its wait, far shorter
// than a run's limit.
constexpr std::chrono::microseconds READER_PARKS{300};

}  // namespace

// thread_ is the last member declared, so the mutex, condition and flags that Run uses exist
// before it starts.
StreamFeeder::StreamFeeder() : thread_([this] { Run(); }) {}

StreamFeeder::~StreamFeeder() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StreamFeeder::Post(Write write) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        posted_ = std::move(write);
        done_ = false;
    }
    changed_.notify_all();
}

StreamFeeder::Fed StreamFeeder::WaitFed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, limit, [this] { return done_; })) {
        return Fed{};
    }
    done_ = false;
    return fed_;
}

void StreamFeeder::Run() {
    for (;;) {
        Write write;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return stopping_ || posted_; });
            // Stopping wins over a write still in the slot, which is then dropped.
            if (stopping_) {
                return;
            }
            write = std::move(posted_);
            posted_ = nullptr;
        }
        std::this_thread::sleep_for(READER_PARKS);
        const double firstByte = NowSeconds();
        // Runs without the lock, so Post and WaitFed are not blocked by a long write.
        const bool ok = write();
        {
            std::lock_guard<std::mutex> hold(lock_);
            fed_ = Fed{ok, firstByte};
            done_ = true;
        }
        changed_.notify_all();
    }
}
