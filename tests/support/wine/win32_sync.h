// A lock and a condition on the Win32 primitives (SRW lock, condition
// variable). They own no kernel handle, so waiting on them never changes the
// process's handle count, which the card fixture measures; the C++ library's
// condition variable creates two semaphores on first use under MinGW.
#ifndef PCMCIA_TESTS_WINE_WIN32_SYNC_H
#define PCMCIA_TESTS_WINE_WIN32_SYNC_H

#include <windows.h>

#include <chrono>

class SrwMutex {
  public:
    SrwMutex() = default;
    SrwMutex(const SrwMutex&) = delete;
    SrwMutex& operator=(const SrwMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SrwCondition {
  public:
    SrwCondition() = default;
    SrwCondition(const SrwCondition&) = delete;
    SrwCondition& operator=(const SrwCondition&) = delete;

    void notifyAll() { WakeAllConditionVariable(&condition_); }

    // With mutex held: waits until ready() or the deadline; returns ready().
    template <typename Ready>
    bool waitUntil(SrwMutex& mutex, std::chrono::steady_clock::time_point deadline, Ready ready) {
        while (!ready()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            SleepConditionVariableSRW(&condition_, mutex.native(), static_cast<DWORD>(left), 0);
        }
        return true;
    }

    template <typename Ready>
    bool waitFor(SrwMutex& mutex, std::chrono::milliseconds limit, Ready ready) {
        return waitUntil(mutex, std::chrono::steady_clock::now() + limit, ready);
    }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#endif  // PCMCIA_TESTS_WINE_WIN32_SYNC_H
