/*
 * Writes the trace, the notes, the progress line and the closing summary to one output stream. The
 * progress line has no newline and stays under the cursor, so the other printing methods erase it
 * before they write. Packet then repaints it from the saved text, while Summary ends it for good.
 * One flag, progressShown_, tells them whether there is a line to erase or repaint.
 */
#include "trace_printer.h"

#include "hci_codec.h"
#include "hci_describe.h"

namespace {

// The first byte is the H4 indicator and, for an event, the second is the event code, so each
// length is checked before the byte is read.
bool IsDataTraffic(const uint8_t* frame, std::size_t size) {
    if (size == 0) {
        return false;
    }
    if (frame[0] == hci::H4_ACL.indicator) {
        return true;
    }
    return size >= 2 && frame[0] == hci::H4_EVENT.indicator &&
           frame[1] == hci::EVT_NUMBER_OF_COMPLETED_PACKETS;
}

// A transfer time of zero gives a rate of 0 instead of a division by zero. 500000 bytes in 2 s
// give 250000, which Summary divides by 1000 and prints as 250.0 kB/s.
double Rate(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds : 0; }

}  // namespace

TracePrinter::TracePrinter(std::FILE* out, bool showData, bool progress)
    : out_(out),
      showData_(showData),
      progress_(progress),
      start_(std::chrono::steady_clock::now()) {}

void TracePrinter::Packet(Direction direction, const uint8_t* frame, std::size_t size,
                          std::chrono::steady_clock::time_point at) {
    // Returning before ClearProgress leaves the progress line untouched by packets that are not
    // shown.
    if (!showData_ && IsDataTraffic(frame, size)) {
        return;
    }
    ClearProgress();
    const double seconds = std::chrono::duration<double>(at - start_).count();
    // btmon's arrows: '<' from the host, '>' from the controller.
    std::fprintf(out_, "%10.6f %c %s\n", seconds < 0 ? 0.0 : seconds,
                 direction == Direction::HostToController ? '<' : '>',
                 hci::DescribePacket(frame, size).c_str());
    // The erased line is put back below the new trace line. It ends without a newline, so it needs
    // the flush to appear at once.
    if (progressShown_) {
        std::fputs(lastProgress_.c_str(), out_);
        std::fflush(out_);
    }
}

void TracePrinter::Note(const std::string& text) {
    ClearProgress();
    std::fprintf(out_, "# %s\n", text.c_str());
    std::fflush(out_);
}

void TracePrinter::Progress(uint64_t done, uint64_t total) {
    if (!progress_) {
        return;
    }
    // Multiplying first keeps the integer division useful: 3 of 8 gives 300 / 8 = 37. An empty
    // transfer counts as 100% and avoids dividing by zero.
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    // Redrawn once per percent: a terminal is slower than the link.
    if (progressShown_ && percent == lastPercent_ && done != total) {
        // With a total of 1000, a call with 990 draws 99% and calls with 991 to 999 end here.
        return;
    }
    lastPercent_ = percent;
    char line[96];
    // The carriage return and the erase sequence overwrite the previous line in place, even when
    // that one was longer.
    std::snprintf(line, sizeof line, "\r\033[K  ACL echo: %llu/%llu packets (%u%%)",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                  percent);
    lastProgress_ = line;
    progressShown_ = true;
    std::fputs(line, out_);
    std::fflush(out_);
}

void TracePrinter::EndProgress() {
    // ClearProgress acts on progressShown_, so the erase has to come before the flag is reset.
    ClearProgress();
    progressShown_ = false;
}

// Leaves progressShown_ set, which is how Packet knows to repaint afterwards.
void TracePrinter::ClearProgress() {
    if (progressShown_) {
        std::fputs("\r\033[K", out_);
    }
}

void TracePrinter::Summary(const SessionSummary& s) {
    EndProgress();
    std::fprintf(out_, "\nSummary\n");
    std::fprintf(out_, "  host -> controller: %llu packets, %llu bytes\n",
                 static_cast<unsigned long long>(s.sent.packets),
                 static_cast<unsigned long long>(s.sent.bytes));
    std::fprintf(out_, "  controller -> host: %llu packets, %llu bytes\n",
                 static_cast<unsigned long long>(s.received.packets),
                 static_cast<unsigned long long>(s.received.bytes));
    // aclMtu starts at zero, so a session that ended before filling it in gets no line about
    // payload sizes.
    if (s.aclMtu > 0) {
        std::fprintf(out_,
                     "  ACL payload sizes 0..%u, %u round(s), controller buffers %u x %u bytes\n",
                     s.aclMtu, s.rounds, s.aclPackets, s.aclMtu);
    }
    std::fprintf(out_, "  ACL sent:   %llu packets, %llu payload bytes, CRC-32 0x%08x\n",
                 static_cast<unsigned long long>(s.aclSentPackets),
                 static_cast<unsigned long long>(s.aclSentBytes), s.sentCrc);
    std::fprintf(out_, "  ACL echoed: %llu packets, %llu payload bytes, CRC-32 0x%08x\n",
                 static_cast<unsigned long long>(s.aclEchoedPackets),
                 static_cast<unsigned long long>(s.aclEchoedBytes), s.echoedCrc);
    std::fprintf(out_, "  lost: %llu, corrupt: %llu\n", static_cast<unsigned long long>(s.lost),
                 static_cast<unsigned long long>(s.corrupt));
    std::fprintf(out_,
                 "  throughput: %.1f kB/s out, %.1f kB/s back (ACL payload over %.3f s, "
                 "one round trip per controller buffer)\n",
                 Rate(s.aclSentBytes, s.transferSeconds) / 1000,
                 Rate(s.aclEchoedBytes, s.transferSeconds) / 1000, s.transferSeconds);
    if (!s.capturePath.empty()) {
        std::fprintf(out_, "  capture: %s (%llu packets, btsnoop H4)\n", s.capturePath.c_str(),
                     static_cast<unsigned long long>(s.capturedPackets));
    }
    std::fflush(out_);
}
