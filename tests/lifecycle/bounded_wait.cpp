#include "bounded_wait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "test_sync.h"

namespace {

struct Completion {
    TestLock guard;
    TestCondition done;
    bool returned = false;

    bool WaitFor(std::chrono::milliseconds limit) {
        std::lock_guard<TestLock> lock(guard);
        return done.waitFor(guard, limit, [this] { return returned; });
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
        std::lock_guard<TestLock> lock(completion->guard);
        completion->returned = true;
        completion->done.notifyAll();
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
