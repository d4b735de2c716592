// A lock and a condition for test code that runs beside the library. On
// Windows they are the SRW lock and the condition variable, which own no
// kernel handle: the tests count the process's handles, and MinGW's
// std::mutex and std::condition_variable create theirs the first time they
// are contended, at no predictable moment.
#ifndef PCMCIA_TESTS_TEST_SYNC_H
#define PCMCIA_TESTS_TEST_SYNC_H

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

class TestLock {
  public:
    TestLock() = default;
    TestLock(const TestLock&) = delete;
    TestLock& operator=(const TestLock&) = delete;

#if defined(_WIN32)
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* Native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
#endif
};

class TestCondition {
  public:
    TestCondition() = default;
    TestCondition(const TestCondition&) = delete;
    TestCondition& operator=(const TestCondition&) = delete;

#if defined(_WIN32)
    void NotifyAll() { WakeAllConditionVariable(&condition_); }

    // With lock held: waits until ready() or the deadline; returns ready().
    template <typename Ready>
    bool WaitUntil(TestLock& lock, std::chrono::steady_clock::time_point deadline, Ready ready) {
        while (!ready()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            SleepConditionVariableSRW(&condition_, lock.Native(), static_cast<DWORD>(left), 0);
        }
        return true;
    }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
#else
    void NotifyAll() { condition_.notify_all(); }

    template <typename Ready>
    bool WaitUntil(TestLock& lock, std::chrono::steady_clock::time_point deadline, Ready ready) {
        return condition_.wait_until(lock, deadline, ready);
    }

  private:
    std::condition_variable_any condition_;
#endif

  public:
    // With lock held: waits until ready() or the limit; returns ready().
    template <typename Ready>
    bool WaitFor(TestLock& lock, std::chrono::milliseconds limit, Ready ready) {
        return WaitUntil(lock, std::chrono::steady_clock::now() + limit, ready);
    }
};

#endif  // PCMCIA_TESTS_TEST_SYNC_H
