/*
 * Builds H4 frames by writing the indicator, the field and the body length in the widths the
 * kind's row gives, then appending the body if there is one.
 */
#include "h4_frame.h"

namespace hci {
namespace {

void PutLittleEndian(Frame& frame, std::size_t value, uint8_t size) {
    for (uint8_t k = 0; k < size; ++k) {
        // Lowest byte first; bits beyond size bytes are dropped, so 300 written in one byte
        // becomes 44.
        frame.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
}

// The field fills the header up to the length field.
void PutHeader(Frame& frame, const H4Kind& kind, uint16_t field, std::size_t announcedLength) {
    frame.push_back(kind.indicator);
    // Offset 0 holds the indicator, so a length at offset 3 leaves offsets 1 and 2 for the field.
    PutLittleEndian(frame, field, static_cast<uint8_t>(kind.lengthAt - 1));
    PutLittleEndian(frame, announcedLength, kind.lengthWidth);
}

}  // namespace

Frame H4Frame(const H4Kind& kind, uint16_t field, const uint8_t* body, std::size_t length) {
    Frame frame;
    frame.reserve(kind.FrameHeaderSize() + length);
    PutHeader(frame, kind, field, length);
    frame.insert(frame.end(), body, body + length);
    return frame;
}

Frame H4Frame(const H4Kind& kind, uint16_t field, const std::vector<uint8_t>& body) {
    return H4Frame(kind, field, body.data(), body.size());
}

Frame H4Header(const H4Kind& kind, uint16_t field, std::size_t announcedLength) {
    Frame frame;
    frame.reserve(kind.FrameHeaderSize());
    PutHeader(frame, kind, field, announcedLength);
    return frame;
}

}  // namespace hci
