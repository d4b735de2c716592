// The packet kinds of an H4 byte stream, one row each: the indicator byte
// that starts a frame, the header after it and where in that header the
// length field sits, which side of the link may send the kind, and the
// BTSnoop monitor opcodes that record it in each direction. Everything in
// this tree that cuts, builds, names or records H4 frames takes the layout
// from these rows; which kinds a given reader accepts is its own choice.
// Framing only: no platform calls.
#ifndef PCMCIA_H4_KINDS_H
#define PCMCIA_H4_KINDS_H

#include <cstddef>
#include <cstdint>

// The sides of the link that may send a kind.
enum H4Senders : uint8_t {
    H4_FROM_HOST = 1,
    H4_FROM_CONTROLLER = 2,
    H4_FROM_EITHER = H4_FROM_HOST | H4_FROM_CONTROLLER,
};

struct H4PacketKind {
    uint8_t indicator;
    const char* name;     // as logs and captures call it
    uint8_t headerSize;   // header bytes after the indicator; the length field ends them
    uint8_t lengthAt;     // where the length field starts, counted from the indicator
    uint8_t lengthWidth;  // 1 or 2 bytes, little-endian
    uint16_t lengthMask;  // the field's bits that count bytes; the rest are flags
    H4Senders senders;
    uint16_t monitorFromHost;        // BTSnoop monitor opcode, host to controller
    uint16_t monitorFromController;  // and controller to host

    // The indicator and the header: what must be present to know the length.
    constexpr std::size_t FrameHeaderSize() const { return 1u + headerSize; }
    constexpr bool SentBy(H4Senders side) const { return (senders & side) != 0; }
    // The opcode of a frame of this kind going the given way.
    constexpr uint16_t MonitorOpcode(bool fromController) const {
        return fromController ? monitorFromController : monitorFromHost;
    }
};

// A controller sends no commands and a host no events; the monitor has one
// opcode for each of the two, which a stray one going the other way keeps.
inline constexpr H4PacketKind H4_COMMAND{0x01, "command", 3, 3, 1, 0xff, H4_FROM_HOST, 2, 2};
inline constexpr H4PacketKind H4_ACL{0x02, "ACL", 4, 3, 2, 0xffff, H4_FROM_EITHER, 4, 5};
inline constexpr H4PacketKind H4_SCO{0x03, "SCO", 3, 3, 1, 0xff, H4_FROM_EITHER, 6, 7};
inline constexpr H4PacketKind H4_EVENT{0x04, "event", 2, 2, 1, 0xff, H4_FROM_CONTROLLER, 3, 3};
// 14-bit data length; the field's top two bits are reserved.
inline constexpr H4PacketKind H4_ISO{0x05, "ISO", 4, 3, 2, 0x3fff, H4_FROM_EITHER, 18, 19};

inline constexpr H4PacketKind H4_PACKET_KINDS[] = {H4_COMMAND, H4_ACL, H4_SCO, H4_EVENT, H4_ISO};

// The row among kinds whose indicator this is; null when it starts none of them.
template <std::size_t N>
constexpr const H4PacketKind* FindH4PacketKind(uint8_t indicator, const H4PacketKind (&kinds)[N]) {
    for (const H4PacketKind& kind : kinds) {
        if (kind.indicator == indicator) {
            return &kind;
        }
    }
    return nullptr;
}

constexpr const H4PacketKind* FindH4PacketKind(uint8_t indicator) {
    return FindH4PacketKind(indicator, H4_PACKET_KINDS);
}

// The length a frame's header announces: the bytes that follow the header.
// frame starts at the indicator and holds at least FrameHeaderSize() bytes.
constexpr uint32_t H4AnnouncedLength(const H4PacketKind& kind, const uint8_t* frame) {
    uint32_t length = frame[kind.lengthAt];
    if (kind.lengthWidth == 2) {
        length |= uint32_t{frame[kind.lengthAt + 1]} << 8;
    }
    return length & kind.lengthMask;
}

// The name of the kind this indicator starts, for messages.
constexpr const char* H4KindName(uint8_t indicator) {
    const H4PacketKind* kind = FindH4PacketKind(indicator);
    return kind == nullptr ? "unknown" : kind->name;
}

// The readers take the header as the bytes that make the length known.
constexpr bool EveryLengthFieldEndsItsHeader() {
    for (const H4PacketKind& kind : H4_PACKET_KINDS) {
        if (kind.lengthAt + kind.lengthWidth != kind.FrameHeaderSize()) {
            return false;
        }
    }
    return true;
}
static_assert(EveryLengthFieldEndsItsHeader(), "a kind's length field ends its header");

#endif  // PCMCIA_H4_KINDS_H
