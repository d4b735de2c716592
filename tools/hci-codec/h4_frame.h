// H4 frames of every HCI packet kind: the indicator, the kind's header, then
// the body. The kinds differ only in the sizes of the two header fields, so
// each kind is one row below and one builder serves them all; everything
// here that makes or measures a frame goes through those rows.
#ifndef HCI_H4_FRAME_H
#define HCI_H4_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hci {

using Frame = std::vector<uint8_t>;

enum Indicator : uint8_t {
    INDICATOR_COMMAND = 0x01,
    INDICATOR_ACL = 0x02,
    INDICATOR_SCO = 0x03,
    INDICATOR_EVENT = 0x04,
};

// After the indicator: a field of fieldSize bytes (the opcode, the event
// code, or the connection handle with its flags), then the body's length in
// lengthSize bytes, both little-endian.
struct H4Kind {
    Indicator indicator;
    uint8_t fieldSize;
    uint8_t lengthSize;

    constexpr std::size_t HeaderSize() const { return 1u + fieldSize + lengthSize; }
};

constexpr H4Kind H4_COMMAND{INDICATOR_COMMAND, 2, 1};
constexpr H4Kind H4_ACL{INDICATOR_ACL, 2, 2};
constexpr H4Kind H4_SCO{INDICATOR_SCO, 2, 1};
constexpr H4Kind H4_EVENT{INDICATOR_EVENT, 1, 1};

// The header announcing the body's length, then the body. The body must fit
// the kind's length field (255 bytes but for ACL); a longer one is announced
// with its length cut to the field.
Frame H4Frame(const H4Kind& kind, uint16_t field, const uint8_t* body, std::size_t length);
Frame H4Frame(const H4Kind& kind, uint16_t field, const std::vector<uint8_t>& body);

// The indicator and header alone, announcing announcedLength whatever comes
// after it: for streams that arrive in pieces or announce more than they hold.
Frame H4Header(const H4Kind& kind, uint16_t field, std::size_t announcedLength);

}  // namespace hci

#endif  // HCI_H4_FRAME_H
