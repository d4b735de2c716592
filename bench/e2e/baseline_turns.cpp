/*
 * Passes one baseline loop at a time from a posting thread to the thread that calls the doorbell
 * action, and passes the result back. Post stores the command under lock_; OnDoorbell finds the
 * instance through a file-wide atomic pointer, and RunPosted takes the command, runs the loop and
 * publishes its result. The posting thread follows along through started_ and done_, so the order
 * is Start, Post, doorbell, WaitStarted, WaitDone.
 */
#include "baseline_turns.h"

#include <atomic>

#include "bench_clock.h"
#include "host_handlers.h"
#include "overlapped_reader.h"

namespace {

// The doorbell action is a plain function without an argument, so it reaches its object through
// this pointer.
std::atomic<BaselineTurns*> doorbellTurns{nullptr};

}  // namespace

BaselineTurns::~BaselineTurns() {
    // If another instance has called Start since, the registration is that one's and stays.
    if (doorbellTurns.load() == this) {
        SetDoorbellAction(nullptr);
        doorbellTurns.store(nullptr);
    }
    if (readDone_ != nullptr) {
        CloseHandle(readDone_);
    }
}

bool BaselineTurns::Start(HANDLE device, std::string* why) {
    device_ = device;
    buffer_.assign(LOOP_BUFFER_SIZE, 0);
    readDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readDone_ == nullptr) {
        *why = "CreateEventA failed";
        return false;
    }
    // Stored before the action is set, so that the first doorbell already finds an instance.
    doorbellTurns.store(this);
    SetDoorbellAction(OnDoorbell);
    return true;
}

void BaselineTurns::Post(Loop loop, const std::vector<uint8_t>& stream, double deadlineSeconds) {
    std::lock_guard<std::mutex> hold(lock_);
    command_ = Command{loop, &stream, deadlineSeconds};
    posted_ = true;
    // Clears what an earlier run left, such as a done_ that came after WaitDone gave up, so the
    // waits cannot return on it.
    started_ = false;
    done_ = false;
}

bool BaselineTurns::WaitStarted(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [this] { return started_; });
}

LoopRun BaselineTurns::WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, limit, [this] { return done_; })) {
        return LoopRun{};
    }
    done_ = false;
    return result_;
}

void BaselineTurns::OnDoorbell() {
    if (BaselineTurns* turns = doorbellTurns.load()) {
        turns->RunPosted();
    }
}

void BaselineTurns::RunPosted() {
    Command command;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A doorbell with nothing posted, or a second one for the same post, runs nothing.
        if (!posted_) {
            return;
        }
        posted_ = false;
        started_ = true;
        command = command_;
    }
    changed_.notify_all();
    // Runs without lock_, so that WaitStarted can return while the loop is still reading.
    const LoopRun run = RunLoop(command);
    {
        std::lock_guard<std::mutex> hold(lock_);
        result_ = run;
        done_ = true;
    }
    changed_.notify_all();
}

LoopRun BaselineTurns::RunLoop(const Command& command) {
    OverlappedReader reader(device_, readDone_, command.deadlineSeconds);
    const uint64_t bytes = command.stream->size();
    switch (command.loop) {
        case Loop::BareReads:
            return BareReadLoop(reader, bytes, buffer_.data(), NowSeconds);
        case Loop::Ideal:
            return IdealLoop(reader, bytes, buffer_.data(), CountingHandlers(), BaselineDevice());
        case Loop::ExactReads:
            return ExactReadsLoop(reader, bytes, CountingHandlers(), BaselineDevice());
        case Loop::Transport:
            break;
    }
    return LoopRun{};
}
