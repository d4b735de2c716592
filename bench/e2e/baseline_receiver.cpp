/*
 * Runs the baseline loops on one long-lived thread, one command at a time. Begin stores a command
 * under the lock and sets an event; the thread copies it, runs the chosen loop unlocked, then
 * publishes the result for WaitDone through the condition variable. Start must succeed before
 * Begin, and each result should be collected before the next command is posted.
 */
#include "baseline_receiver.h"

#include "bench_clock.h"
#include "host_handlers.h"
#include "overlapped_reader.h"

BaselineReceiver::~BaselineReceiver() {
    // stopping_ is read only between commands, so the join lasts until a running loop returns. The
    // events are closed after it because the thread still uses them.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        SetEvent(commandPosted_);
        thread_.join();
    }
    for (HANDLE event : {commandPosted_, readDone_}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

bool BaselineReceiver::Start(HANDLE device, std::string* why) {
    device_ = device;
    buffer_.assign(LOOP_BUFFER_SIZE, 0);
    // Auto-reset: a set made while the thread is busy stays pending until its next wait.
    commandPosted_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    readDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (commandPosted_ == nullptr || readDone_ == nullptr) {
        *why = "CreateEventA failed";
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void BaselineReceiver::Begin(Loop loop, const std::vector<uint8_t>& stream,
                             double deadlineSeconds) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Only the stream's address is kept, so the caller's vector must outlive the run.
        command_ = Command{loop, &stream, deadlineSeconds};
        posted_ = true;
        done_ = false;
    }
    SetEvent(commandPosted_);
}

LoopRun BaselineReceiver::WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, limit, [this] { return done_; })) {
        return LoopRun{};
    }
    done_ = false;
    return result_;
}

void BaselineReceiver::Run() {
    for (;;) {
        // Idle in a platform wait, as a receive thread idles in its read;
        // the destructor always wakes it.
        WaitForSingleObject(commandPosted_, INFINITE);
        Command command;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) {
                return;
            }
            // A second Begin between the wake and the lock leaves the event set after its command
            // is taken; that extra wake finds nothing posted.
            if (!posted_) {
                continue;
            }
            posted_ = false;
            command = command_;
        }
        const LoopRun run = RunLoop(command);
        {
            std::lock_guard<std::mutex> hold(lock_);
            result_ = run;
            done_ = true;
        }
        changed_.notify_all();
    }
}

LoopRun BaselineReceiver::RunLoop(const Command& command) {
    OverlappedReader reader(device_, readDone_, command.deadlineSeconds);
    const uint64_t bytes = command.stream->size();
    switch (command.loop) {
        case Loop::BareReads:
            return BareReadLoop(reader, bytes, buffer_.data(), NowSeconds);
        case Loop::Ideal:
            return IdealLoop(reader, bytes, buffer_.data(), CountingHandlers(), BaselineDevice());
        case Loop::ExactReads:
            return ExactReadsLoop(reader, bytes, CountingHandlers(), BaselineDevice());
        // The transport has no loop here, so the result is a default one with ok false.
        case Loop::Transport:
            break;
    }
    return LoopRun{};
}
