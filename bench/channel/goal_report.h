// The goals the channel figures are held to, printed after Google
// Benchmark's table so that a run says plainly which ones it met.
#ifndef PCMCIA_BENCH_GOAL_REPORT_H
#define PCMCIA_BENCH_GOAL_REPORT_H

#include <string>

// One figure as measured (with its unit) against its goal. A benchmark run
// several times (repetitions) records one line per run.
void RecordGoal(const std::string& figure, const std::string& measured, const std::string& goal,
                bool met);

// Prints every recorded line; returns how many goals were not met.
int PrintGoals();

#endif  // PCMCIA_BENCH_GOAL_REPORT_H
