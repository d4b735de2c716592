// The one clock every figure of this benchmark is read from, on every
// thread: the feeder stamps the first byte sent, the handler the last
// packet taken. QueryPerformanceCounter on Windows, the monotonic clock
// elsewhere.
#ifndef PCMCIA_BENCH_E2E_BENCH_CLOCK_H
#define PCMCIA_BENCH_E2E_BENCH_CLOCK_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#endif

inline double NowSeconds() {
#if defined(_WIN32)
    static const double ticksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerSecond;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

#endif  // PCMCIA_BENCH_E2E_BENCH_CLOCK_H
