#include "rcv_reassembler.h"

#include <cstring>

#include "rcv_pass.h"
#include "rcv_tap.h"

namespace {

// Kept out of line, so that the pass without a capture compiles to the
// loop it would be without one. A tap with a pass of its own runs it.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t
ConsumeTappedPackets(HANDLE device, int32_t filled, const RcvTap* tap) {
    if (tap->pass != nullptr) {
        return tap->pass(device, filled);
    }
    rcv_pass::PointerTap pointers{tap};
    return rcv_pass::ConsumePackets(device, filled, pointers);
}

}  // namespace

void ParseRcvBuffer(HANDLE device) {
    // A driver that reports more than it was asked for cannot have filled
    // more than the buffer.
    const int32_t filled = rcvLength > RCV_BUFFER_SIZE ? RCV_BUFFER_SIZE : rcvLength;

    // Without a capture the pass does nothing for one: the choice is made
    // once per pass.
    const RcvTap* tap = transportState.rcvTap;
    rcv_pass::NoTap none;
    const int32_t consumed = tap == nullptr ? rcv_pass::ConsumePackets(device, filled, none)
                                            : ConsumeTappedPackets(device, filled, tap);

    if (consumed == filled) {
        rcvLength = 0;
    } else if (consumed > 0) {
        // The tail is at most one incomplete packet: keep it, also when the
        // buffer was full, so a packet cut by a full read is not lost.
        std::memmove(RcvBuffer, RcvBuffer + consumed, static_cast<std::size_t>(filled - consumed));
        rcvLength = filled - consumed;
    } else if (filled == RCV_BUFFER_SIZE) {
        // Unreachable while bodies are capped at half the buffer; without this
        // a full buffer that yields nothing would never make room again.
        rcvLength = 0;
    } else {
        rcvLength = filled;
    }
}
