/*
 * Prints event lines and, while tracing is on, decoded frame lines to standard output. Both kinds
 * take the same mutex across the print and the flush, so lines from different threads do not mix.
 */
#include "bridge_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "hci_describe.h"

namespace {

std::mutex outputLock;
std::atomic<bool> traceEnabled{false};
const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

}  // namespace

void EnableFrameTrace(bool enabled) { traceEnabled.store(enabled); }

void LogLine(const std::string& text) {
    std::lock_guard<std::mutex> hold(outputLock);
    std::printf("hci-bridge: %s\n", text.c_str());
    std::fflush(stdout);
}

void TraceFrame(bool toCard, const uint8_t* frame, std::size_t size) {
    if (!traceEnabled.load(std::memory_order_relaxed)) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string line = hci::DescribePacket(frame, size);
    // Locked only once the line is ready, so that decoding a frame does not hold up another
    // thread's output.
    std::lock_guard<std::mutex> hold(outputLock);
    std::printf("%10.6f %c %s\n", seconds, toCard ? '<' : '>', line.c_str());
    std::fflush(stdout);
}
