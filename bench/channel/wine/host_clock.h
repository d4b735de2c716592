// Wall time and this process's CPU time as a Windows host would read them:
// QueryPerformanceCounter and GetProcessTimes (every thread, user and
// kernel time).
#ifndef PCMCIA_BENCH_WINE_HOST_CLOCK_H
#define PCMCIA_BENCH_WINE_HOST_CLOCK_H

struct ClockMark {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

ClockMark MarkClocks();
double WallSeconds();
// CPU time between the marks as a percentage of one processor.
double CpuPercentBetween(const ClockMark& from, const ClockMark& to);

#endif  // PCMCIA_BENCH_WINE_HOST_CLOCK_H
