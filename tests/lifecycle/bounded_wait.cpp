#include "bounded_wait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "test_sync.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32

namespace {

DWORD WINAPI RunCall(LPVOID call) {
    (*static_cast<const std::function<void()>*>(call))();
    return 0;
}

[[noreturn]] void GiveUp(const char* why) {
    std::fprintf(stderr, "%s; giving up\n", why);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// A thread of the system's own rather than std::thread: MinGW's thread
// runtime keeps a kernel object of its own after some joins, which the
// tests' handle counts would take for a leak of the library's.
bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& rescue) {
    HANDLE runner =
        CreateThread(nullptr, 0, RunCall, const_cast<std::function<void()>*>(&call), 0, nullptr);
    if (runner == nullptr) {
        GiveUp("cannot start a thread for a bounded call");
    }
    const DWORD milliseconds = static_cast<DWORD>(limit.count());
    if (WaitForSingleObject(runner, milliseconds) == WAIT_OBJECT_0) {
        CloseHandle(runner);
        return true;
    }
    rescue();
    if (WaitForSingleObject(runner, milliseconds) != WAIT_OBJECT_0) {
        GiveUp("a call did not return, not even after the rescue");
    }
    CloseHandle(runner);
    return false;
}

#else

namespace {

struct Completion {
    TestLock guard;
    TestCondition done;
    bool returned = false;

    bool WaitFor(std::chrono::milliseconds limit) {
        std::lock_guard<TestLock> lock(guard);
        return done.WaitFor(guard, limit, [this] { return returned; });
    }
};

}  // namespace

bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& rescue) {
    auto completion = std::make_shared<Completion>();
    std::thread runner([completion, &call] {
        call();
        std::lock_guard<TestLock> lock(completion->guard);
        completion->returned = true;
        completion->done.NotifyAll();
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

#endif  // _WIN32
