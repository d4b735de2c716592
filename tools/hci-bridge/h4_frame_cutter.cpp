/*
 * Splits a stream that arrives in pieces of any size into whole frames and hands each to a sink.
 * Feed finds the kind from the first byte, the size from the header, and keeps an unfinished tail
 * in held_ for its next call. After a failure each later Feed returns false at once.
 */
#include "h4_frame_cutter.h"

#include <cstring>

#include "h4_kinds.h"
#include "text_format.h"

namespace {

// The kinds a host sends; events come only from the controller.
const H4PacketKind* HostFrameKind(uint8_t indicator) {
    const H4PacketKind* kind = FindH4PacketKind(indicator);
    return kind != nullptr && kind->SentBy(H4_FROM_HOST) ? kind : nullptr;
}

}  // namespace

bool H4FrameCutter::Fail(const std::string& why) {
    failed_ = true;
    error_ = why;
    held_.clear();
    return false;
}

bool H4FrameCutter::Feed(const uint8_t* bytes, std::size_t count, const FrameSink& sink) {
    if (failed_) {
        return false;
    }
    // Cut straight from the caller's bytes when nothing is held, so that a
    // stream of whole frames is never copied here.
    const uint8_t* data = bytes;
    std::size_t size = count;
    if (!held_.empty()) {
        held_.insert(held_.end(), bytes, bytes + count);
        data = held_.data();
        size = held_.size();
    }
    std::size_t at = 0;
    while (at < size) {
        const uint8_t indicator = data[at];
        const H4PacketKind* kind = HostFrameKind(indicator);
        if (kind == nullptr) {
            return Fail(
                hci::Format("byte 0x%02x at stream offset %llu begins no H4 frame (a host "
                            "sends 0x01 command, 0x02 ACL, 0x03 SCO or 0x05 ISO)",
                            indicator, static_cast<unsigned long long>(consumed_ + at)));
        }
        const std::size_t available = size - at;
        if (available < kind->FrameHeaderSize()) {
            break;
        }
        const std::size_t length = H4AnnouncedLength(*kind, data + at);
        // The header size counts the indicator. A reset command, 01 03 0c 00, has a 4-byte header
        // announcing 0 data bytes, so the frame is 4 bytes.
        const std::size_t frameSize = kind->FrameHeaderSize() + length;
        // Tested before the wait for the data, so that an oversized frame fails on its header
        // instead of being collected first.
        if (frameSize > MAX_BRIDGED_FRAME) {
            return Fail(
                hci::Format("the %s frame at stream offset %llu announces %zu data bytes: "
                            "%zu bytes in all, more than the %zu a transport record carries",
                            kind->name, static_cast<unsigned long long>(consumed_ + at), length,
                            frameSize, MAX_BRIDGED_FRAME));
        }
        if (available < frameSize) {
            break;
        }
        if (!sink(data + at, frameSize)) {
            // error_ stays empty here, which lets the caller tell a refusal by the sink from bad
            // input.
            failed_ = true;
            held_.clear();
            return false;
        }
        at += frameSize;
    }
    // Counts only the bytes cut: 10 bytes with a 4-byte frame and 6 bytes of the next add 4 and
    // leave 6 held.
    consumed_ += at;
    // With held_ empty, data is the caller's buffer and the tail must be copied. Otherwise data
    // points into held_, and dropping the cut frames from its front leaves the tail.
    if (held_.empty()) {
        held_.assign(data + at, data + size);
    } else {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}
