/*
 * Runs callbacks on helper threads and bounds each wait for them, with one version built on Win32
 * thread handles and one on std::thread with a condition. Both follow the same path: start the
 * threads, wait up to the limit, run the rescue on the caller's own thread, wait up to the limit
 * again, and abort if that fails too. The threads use the caller's callbacks through pointers or
 * references, so no function returns before its threads have ended. Separately, a polling loop
 * covers conditions that have no thread to wait for.
 */
#include "bounded_wait.h"

#include <atomic>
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
    // The steady clock keeps a change of the system time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, because the condition may have come true between the check above and
            // the reading of the clock, for instance if this thread was held up there.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

namespace {

// The threads of AllReturnWithin wait at this gate until all have arrived.
struct StartGate {
    explicit StartGate(std::size_t count) : expected(count) {}
    // Counts the caller in, then spins until the count is full. With expected at 2, the first
    // thread reads 1 and yields; the second makes it 2 and both go on. The count never goes down,
    // so a gate serves one start only.
    void ArriveAndWait() {
        arrived.fetch_add(1);
        while (arrived.load() < expected) {
            std::this_thread::yield();
        }
    }
    const std::size_t expected;
    std::atomic<std::size_t> arrived{0};
};

}  // namespace

#ifdef _WIN32

namespace {

DWORD WINAPI RunCall(LPVOID call) {
    (*static_cast<const std::function<void()>*>(call))();
    return 0;
}

// Ends the whole process, since returning would leave a stuck thread using objects that the caller
// is about to destroy.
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
    // Each of the two waits gets the full limit, so with 10000 ms a stuck call is given up after
    // about 20 seconds plus the rescue's own time.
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

// CreateThread passes a single pointer, so the gate and the call travel together.
struct GatedCall {
    StartGate* gate;
    const std::function<void()>* call;
};

DWORD WINAPI RunGatedCall(LPVOID argument) {
    const auto* gated = static_cast<const GatedCall*>(argument);
    gated->gate->ArriveAndWait();
    (*gated->call)();
    return 0;
}

bool AllReturnWithin(std::chrono::milliseconds limit,
                     const std::vector<std::function<void()>>& calls,
                     const std::function<void()>& rescue) {
    StartGate gate(calls.size());
    std::vector<GatedCall> gated;
    for (const std::function<void()>& call : calls) {
        gated.push_back({&gate, &call});
    }
    std::vector<HANDLE> runners;
    // Threads start only once gated is complete: each holds a pointer to its element, which a
    // later push_back could move.
    for (GatedCall& call : gated) {
        HANDLE runner = CreateThread(nullptr, 0, RunGatedCall, &call, 0, nullptr);
        if (runner == nullptr) {
            GiveUp("cannot start a thread for a bounded call");
        }
        runners.push_back(runner);
    }
    const DWORD milliseconds = static_cast<DWORD>(limit.count());
    // A wait for all handles succeeds with any value from WAIT_OBJECT_0 up to the count less one:
    // 0 or 1 for two runners. WAIT_TIMEOUT, 258, lies above that range.
    const auto allEnded = [&] {
        return WaitForMultipleObjects(static_cast<DWORD>(runners.size()), runners.data(), TRUE,
                                      milliseconds) < WAIT_OBJECT_0 + runners.size();
    };
    const bool inTime = allEnded();
    if (!inTime) {
        rescue();
        if (!allEnded()) {
            GiveUp("calls did not return, not even after the rescue");
        }
    }
    for (HANDLE runner : runners) {
        CloseHandle(runner);
    }
    return inTime;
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
    // The thread holds its own share of completion but only a reference to call, which stays valid
    // because this function joins or aborts before it returns.
    std::thread runner([completion, &call] {
        call();
        // The lock is taken only after the call has returned; held during the call, it would keep
        // the waiter from timing out and reaching the rescue.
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
    // The flag is set shortly before the thread ends, so the join is brief. It cannot be left out:
    // destroying a joinable std::thread terminates the process.
    runner.join();
    return false;
}

bool AllReturnWithin(std::chrono::milliseconds limit,
                     const std::vector<std::function<void()>>& calls,
                     const std::function<void()>& rescue) {
    struct Returns {
        TestLock guard;
        TestCondition done;
        std::size_t count = 0;
    };
    auto returns = std::make_shared<Returns>();
    auto gate = std::make_shared<StartGate>(calls.size());
    std::vector<std::thread> runners;
    for (const std::function<void()>& call : calls) {
        runners.emplace_back([returns, gate, &call] {
            gate->ArriveAndWait();
            call();
            std::lock_guard<TestLock> lock(returns->guard);
            ++returns->count;
            returns->done.NotifyAll();
        });
    }
    const auto allReturned = [&] {
        std::lock_guard<TestLock> lock(returns->guard);
        return returns->done.WaitFor(returns->guard, limit,
                                     [&] { return returns->count == calls.size(); });
    };
    // Keeps the result of the first wait, so calls that needed the rescue still report false.
    const bool inTime = allReturned();
    if (!inTime) {
        rescue();
        if (!allReturned()) {
            std::fprintf(stderr, "calls did not return, not even after the rescue; giving up\n");
            std::abort();
        }
    }
    for (std::thread& runner : runners) {
        runner.join();
    }
    return inTime;
}

#endif  // _WIN32
