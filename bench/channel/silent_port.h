// A port open on a simulated card that says nothing, with the receive
// thread waiting in its read: the state the close and idle figures start
// from.
#ifndef PCMCIA_BENCH_SILENT_PORT_H
#define PCMCIA_BENCH_SILENT_PORT_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "standin_control.h"

// No faults, one present card of the library's class, nothing queued.
standin::CardId InstallSilentCard();

// Opens the port and returns once the receive thread waits for its read;
// false (after the reason is reported to the state) when it does not.
bool OpenSilentPort(benchmark::State& state, standin::CardId card);

// Waits for the library's threads to be gone between runs.
bool LibraryThreadsEnded(benchmark::State& state);

// Times one CloseCommPort as the iteration's time, adds it to closes (in
// microseconds), and waits for the library's threads to be gone; false
// (reported to the state) when they are not.
bool TimeClose(benchmark::State& state, std::vector<double>* closes);

// Samples in microseconds, reported as counters: median, p99, max.
void ReportMicroseconds(benchmark::State& state, const char* prefix, std::vector<double> samples);

double MicrosecondsSince(std::chrono::steady_clock::time_point start);

#endif  // PCMCIA_BENCH_SILENT_PORT_H
