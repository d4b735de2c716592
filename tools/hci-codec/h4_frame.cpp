#include "h4_frame.h"

namespace hci {
namespace {

void PutLittleEndian(Frame& frame, std::size_t value, uint8_t size) {
    for (uint8_t k = 0; k < size; ++k) {
        frame.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
}

void PutHeader(Frame& frame, const H4Kind& kind, uint16_t field, std::size_t announcedLength) {
    frame.push_back(kind.indicator);
    PutLittleEndian(frame, field, kind.fieldSize);
    PutLittleEndian(frame, announcedLength, kind.lengthSize);
}

}  // namespace

Frame H4Frame(const H4Kind& kind, uint16_t field, const uint8_t* body, std::size_t length) {
    Frame frame;
    frame.reserve(kind.HeaderSize() + length);
    PutHeader(frame, kind, field, length);
    frame.insert(frame.end(), body, body + length);
    return frame;
}

Frame H4Frame(const H4Kind& kind, uint16_t field, const std::vector<uint8_t>& body) {
    return H4Frame(kind, field, body.data(), body.size());
}

Frame H4Header(const H4Kind& kind, uint16_t field, std::size_t announcedLength) {
    Frame frame;
    frame.reserve(kind.HeaderSize());
    PutHeader(frame, kind, field, announcedLength);
    return frame;
}

}  // namespace hci
