#include "bounded_wait.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Completion {
    std::mutex guard;
    std::condition_variable done;
    bool returned = false;

    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(guard);
        return done.wait_for(lock, limit, [this] { return returned; });
    }
};

}  // namespace

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& rescue) {
    auto completion = std::make_shared<Completion>();
    std::thread runner([completion, &call] {
        call();
        std::lock_guard<std::mutex> lock(completion->guard);
        completion->returned = true;
        completion->done.notify_all();
    });
    if (completion->WaitFor(limit)) {
        runner.join();
        return true;
    }
    rescue();
    if (!completion->WaitFor(limit)) {
        std::fprintf(stderr, "a call did not return, not even after the rescue; giving up\n");
        std::abort();
    }
    runner.join();
    return false;
}
