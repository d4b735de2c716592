// H4 frames of every HCI packet kind: the indicator, the kind's header, then
// the body. The kinds are the rows of h4_kinds.h, which differ only in the
// sizes of the two header fields, so one builder serves them all; everything
// here that makes or measures a frame goes through those rows.
#ifndef HCI_H4_FRAME_H
#define HCI_H4_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "h4_kinds.h"

namespace hci {

using Frame = std::vector<uint8_t>;

// The wire's kinds, under the codec's names. After the indicator each has a
// field (the opcode, the event code, or the connection handle with its
// flags), then the body's length, both little-endian.
using H4Kind = H4PacketKind;
using ::H4_ACL;
using ::H4_COMMAND;
using ::H4_EVENT;
using ::H4_ISO;
using ::H4_SCO;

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
