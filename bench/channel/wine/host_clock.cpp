/*
 * Turns readings of the process's CPU time and of the performance counter into a load percentage
 * between two marks.
 */
#include "host_clock.h"

#include <windows.h>

namespace {

double FileTimeSeconds(const FILETIME& time) {
    // The two halves form one 64-bit count: high 1 and low 0 make 4294967296 ticks, about 429.5 s.
    const ULONGLONG ticks =
        (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100 ns units
}

double ProcessCpuSeconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

}  // namespace

double WallSeconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

ClockMark MarkClocks() {
    ClockMark mark;
    mark.cpuSeconds = ProcessCpuSeconds();
    mark.wallSeconds = WallSeconds();
    return mark;
}

double CpuPercentBetween(const ClockMark& from, const ClockMark& to) {
    const double wall = to.wallSeconds - from.wallSeconds;
    // 0.05 s of CPU over 5 s gives 1.0, and several busy threads can pass 100. An empty window
    // gives 0 instead of dividing by zero.
    return wall > 0 ? 100.0 * (to.cpuSeconds - from.cpuSeconds) / wall : 0.0;
}
