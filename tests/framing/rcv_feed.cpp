/*
 * Plays the part of a read into RcvBuffer: new bytes go behind those already there, rcvLength
 * grows, and ParseRcvBuffer then works on these shared globals.
 */
#include "rcv_feed.h"

#include <cstring>

#include "rcv_reassembler.h"
#include "transport_state.h"

namespace rcv_feed {

HANDLE TestDevice() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5A17)); }

void ClearRcvBuffer() {
    std::memset(RcvBuffer, 0xEE, sizeof RcvBuffer);
    rcvLength = 0;
}

std::size_t RoomLeft() {
    return rcvLength >= RCV_BUFFER_SIZE ? 0 : static_cast<std::size_t>(RCV_BUFFER_SIZE - rcvLength);
}

bool ReadThenParse(const uint8_t* bytes, std::size_t count, int32_t overReport) {
    // A refused call changes nothing and parses nothing.
    if (rcvLength < 0 || count > RoomLeft()) {
        return false;
    }
    if (count > 0) {
        std::memcpy(RcvBuffer + rcvLength, bytes, count);
    }
    // overReport makes rcvLength differ from what was copied: 10 bytes into an empty buffer with
    // overReport 3 give 13.
    rcvLength += static_cast<int32_t>(count) + overReport;
    ParseRcvBuffer(TestDevice());
    return true;
}

bool ReadThenParse(const std::vector<uint8_t>& bytes, int32_t overReport) {
    return ReadThenParse(bytes.data(), bytes.size(), overReport);
}

std::vector<uint8_t> Unconsumed() {
    // Clamped, since overReport can push rcvLength past either end of the buffer.
    const int32_t filled =
        rcvLength < 0 ? 0 : (rcvLength > RCV_BUFFER_SIZE ? RCV_BUFFER_SIZE : rcvLength);
    return std::vector<uint8_t>(RcvBuffer, RcvBuffer + filled);
}

}  // namespace rcv_feed
