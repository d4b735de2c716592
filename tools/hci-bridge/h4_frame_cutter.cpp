#include "h4_frame_cutter.h"

#include <cstring>

#include "text_format.h"

namespace {

// One row per kind a host sends: the header after the indicator and where
// its length field sits (little-endian, lengthSize bytes, masked).
struct HostFrameKind {
    uint8_t indicator;
    const char* name;
    uint8_t headerSize;  // after the indicator
    uint8_t lengthAt;    // offset of the length field after the indicator
    uint8_t lengthSize;
    uint16_t lengthMask;
};

constexpr HostFrameKind HOST_FRAME_KINDS[] = {
    {0x01, "command", 3, 2, 1, 0xff},
    {0x02, "ACL", 4, 2, 2, 0xffff},
    {0x03, "SCO", 3, 2, 1, 0xff},
    {0x05, "ISO", 4, 2, 2, 0x3fff},  // 14-bit length; the top bits are flags
};

const HostFrameKind* KindOf(uint8_t indicator) {
    for (const HostFrameKind& kind : HOST_FRAME_KINDS) {
        if (kind.indicator == indicator) {
            return &kind;
        }
    }
    return nullptr;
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
        const HostFrameKind* kind = KindOf(indicator);
        if (kind == nullptr) {
            return Fail(
                hci::Format("byte 0x%02x at stream offset %llu begins no H4 frame (a host "
                            "sends 0x01 command, 0x02 ACL, 0x03 SCO or 0x05 ISO)",
                            indicator, static_cast<unsigned long long>(consumed_ + at)));
        }
        const std::size_t available = size - at;
        if (available < 1u + kind->headerSize) {
            break;
        }
        std::size_t length = data[at + 1 + kind->lengthAt];
        if (kind->lengthSize == 2) {
            length |= static_cast<std::size_t>(data[at + 2 + kind->lengthAt]) << 8;
        }
        length &= kind->lengthMask;
        const std::size_t frameSize = 1u + kind->headerSize + length;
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
            failed_ = true;
            held_.clear();
            return false;
        }
        at += frameSize;
    }
    consumed_ += at;
    if (held_.empty()) {
        held_.assign(data + at, data + size);
    } else {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}
