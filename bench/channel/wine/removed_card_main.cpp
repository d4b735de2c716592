// The removed-card figures of pcmcia_transport.dll under Wine, loaded as a
// host stack loads it. A port is opened and configured on a named-pipe
// card, the card is removed, and the program measures what the open port
// costs meanwhile (this process's CPU time per second, beside the same
// window with the card in and silent) and how long CloseCommPort takes
// then, beside waking and joining one thread, the least a stop can cost.
//
// Lines that start with '@' mark each window for run-removed-card.sh, which
// reads the wineserver's CPU time over the same windows from the Linux side.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "goal_report.h"
#include "host_clock.h"
#include "removable_card.h"
#include "transport_binding.h"

namespace {

constexpr double kCpuGoalPercent = 1.0;
constexpr double kCloseGoalMicroseconds = 1000.0;
constexpr std::chrono::milliseconds kDriverLimit(10000);
// How long after the removal the host closes varies, so that closes meet
// the receive thread at every point of its retrying, early and late.
constexpr DWORD kCloseDelaysMs[] = {0, 1, 2, 3, 5, 10, 20, 40};

struct Options {
    DWORD windowMs = 5000;
    int closes = 200;
    bool help = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--window-ms") == 0 && hasValue) {
            options->windowMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--closes") == 0 && hasValue) {
            options->closes = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            options->help = true;
        } else {
            return false;
        }
    }
    return options->windowMs > 0 && options->closes > 0;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

// Opens and configures the port with the card in, once the receive thread
// has been seen reading from it.
bool OpenConfigured(const TransportEntryPoints& api, RemovableCard& card, std::string* error) {
    if (!card.Insert(error)) {
        return false;
    }
    if (api.OpenCommPort() == 0) {
        *error = "OpenCommPort failed";
        return false;
    }
    // Read before the port is configured, so the byte is dropped.
    card.Driver().Send({Bytes{0x00}});
    if (!card.Driver().WaitSent(kDriverLimit)) {
        *error = "the receive thread did not read";
        api.CloseCommPort();
        return false;
    }
    api.ConfigCommPort();
    return true;
}

// This process's CPU over one window of wall time, the port left alone.
double CpuPercentOverWindow(const char* window, DWORD windowMs) {
    std::printf("@begin %s\n", window);
    std::fflush(stdout);
    const ClockMark from = MarkClocks();
    Sleep(windowMs);
    const ClockMark to = MarkClocks();
    std::printf("@end %s\n", window);
    std::fflush(stdout);
    return CpuPercentBetween(from, to);
}

bool MeasureLoad(const TransportEntryPoints& api, RemovableCard& card, DWORD windowMs,
                 std::string* error) {
    if (!OpenConfigured(api, card, error)) {
        return false;
    }
    const double silent = CpuPercentOverWindow("silent", windowMs);
    if (!card.Remove(error)) {
        api.CloseCommPort();
        return false;
    }
    const double removed = CpuPercentOverWindow("removed", windowMs);
    api.CloseCommPort();
    std::printf("host process CPU, card in and silent: %.2f %% of a processor\n", silent);
    std::printf("host process CPU, card removed:       %.2f %% of a processor\n", removed);
    RecordGoal("removed card: host process CPU", Format("%.2f %% of a CPU", removed),
               "below 1 % of a processor", removed < kCpuGoalPercent);
    return true;
}

DWORD WINAPI WaitForWake(LPVOID wake) {
    WaitForSingleObject(static_cast<HANDLE>(wake), INFINITE);
    return 0;
}

// A thread waiting on an event is woken and joined: the time from SetEvent
// to the join; a negative value when no thread could be had.
double WakeAndJoinMicroseconds() {
    HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiter =
        wake != nullptr ? CreateThread(nullptr, 0, WaitForWake, wake, 0, nullptr) : nullptr;
    double elapsed = -1;
    if (waiter != nullptr) {
        Sleep(1);  // time for the thread to reach its wait
        const double start = WallSeconds();
        SetEvent(wake);
        WaitForSingleObject(waiter, INFINITE);
        elapsed = (WallSeconds() - start) * 1e6;
        CloseHandle(waiter);
    }
    if (wake != nullptr) {
        CloseHandle(wake);
    }
    return elapsed;
}

bool MeasureCloses(const TransportEntryPoints& api, RemovableCard& card, int runs,
                   std::string* error) {
    std::vector<double> closes;
    std::vector<double> baseline;
    for (int run = 0; run < runs; ++run) {
        if (!OpenConfigured(api, card, error)) {
            return false;
        }
        if (!card.Remove(error)) {
            api.CloseCommPort();
            return false;
        }
        Sleep(kCloseDelaysMs[static_cast<std::size_t>(run) % std::size(kCloseDelaysMs)]);
        const double start = WallSeconds();
        api.CloseCommPort();
        closes.push_back((WallSeconds() - start) * 1e6);
        const double wake = WakeAndJoinMicroseconds();
        if (wake >= 0) {
            baseline.push_back(wake);
        }
    }
    const double median = Percentile(closes, 0.5);
    std::printf("CloseCommPort after removal, %d runs: median %.1f us, p99 %.1f us, max %.1f us\n",
                runs, median, Percentile(closes, 0.99), Percentile(closes, 1.0));
    if (!baseline.empty()) {
        std::printf("wake and join one thread:                median %.1f us, p99 %.1f us\n",
                    Percentile(baseline, 0.5), Percentile(baseline, 0.99));
    }
    RecordGoal("removed card: CloseCommPort median",
               Format("%.1f us", median) + Format(" (p99 %.1f us)", Percentile(closes, 0.99)),
               "under 1 ms at the median", median < kCloseGoalMicroseconds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const bool parsed = ParseOptions(argc, argv, &options);
    if (!parsed || options.help) {
        std::fprintf(parsed ? stdout : stderr,
                     "usage: removed_card_bench [--window-ms N] [--closes N]\n"
                     "  --window-ms N  length of each CPU window (default 5000)\n"
                     "  --closes N     closes timed after a removal (default 200)\n");
        return parsed ? 0 : 2;
    }
    std::string error;
    TransportEntryPoints api;
    if (!BindTransport(TransportBinding::DllByName, TRANSPORT_DLL_NAME, &api, &error)) {
        std::fprintf(stderr, "removed_card_bench: %s\n", error.c_str());
        return 1;
    }
    RemovableCard card;
    if (!card.Register(&error)) {
        std::fprintf(stderr, "removed_card_bench: the card: %s\n", error.c_str());
        return 1;
    }
    std::printf("pcmcia_transport.dll under Wine, named-pipe card; windows of %lu ms\n",
                static_cast<unsigned long>(options.windowMs));
    if (!MeasureLoad(api, card, options.windowMs, &error) ||
        !MeasureCloses(api, card, options.closes, &error)) {
        std::fprintf(stderr, "removed_card_bench: %s\n", error.c_str());
        return 1;
    }
    PrintGoals();
    return 0;
}
