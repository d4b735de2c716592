// One pass of the reassembler over RcvBuffer, built for a tap given as a
// type: the reassembler builds it untapped (the tap's calls compile away)
// and for a tap of function pointers; a capture builds it with its own tap,
// whose calls are then inline in its loop. No platform calls.
#ifndef PCMCIA_RCV_PASS_H
#define PCMCIA_RCV_PASS_H

#include <cstdint>

#include "few_bytes_copy.h"
#include "h4_kinds.h"
#include "packet_buffer.h"
#include "rcv_reassembler.h"
#include "rcv_tap.h"
#include "transport_state.h"

namespace rcv_pass {

// The kinds the receive side accepts: a controller's data and events. Every
// other byte, a command's or an ISO frame's indicator included, begins no
// packet here and is skipped. Their rows of h4_kinds.h, packed into four
// bytes each: the search looks at every position of the stream.
struct ReceivedKind {
    uint8_t indicator;
    uint8_t headerSize;
    uint8_t lengthAt;
    uint8_t lengthWidth;
};

constexpr ReceivedKind Received(const H4PacketKind& kind) {
    return {kind.indicator, kind.headerSize, kind.lengthAt, kind.lengthWidth};
}

inline constexpr ReceivedKind RECEIVED_KINDS[] = {Received(H4_ACL), Received(H4_SCO),
                                                  Received(H4_EVENT)};

// Every bit of these kinds' length fields counts bytes, so none is masked.
static_assert(H4_ACL.lengthMask == 0xFFFF && H4_SCO.lengthMask == 0xFF &&
                  H4_EVENT.lengthMask == 0xFF,
              "the received kinds' lengths are their whole fields");

inline const ReceivedKind* FindReceivedKind(uint8_t indicator) {
    for (const ReceivedKind& kind : RECEIVED_KINDS) {
        if (kind.indicator == indicator) {
            return &kind;
        }
    }
    return nullptr;
}

// Bytes from the indicator on that must be present to know the body length.
constexpr int32_t BytesToKnowBody(const ReceivedKind& kind) {
    return kind.lengthAt + kind.lengthWidth;
}

// In full width: an ACL length of 0xFFFF gives 65539, which the caller rejects.
inline int32_t BodyLength(const ReceivedKind& kind, const uint8_t* packet) {
    int32_t length = packet[kind.lengthAt];
    if (kind.lengthWidth == 2) {
        length |= int32_t{packet[kind.lengthAt + 1]} << 8;
    }
    return kind.headerSize + length;
}

// Most packets on a busy link are a few bytes long (few_bytes_copy.h); the
// record's 16-bit length keeps the long ones on the library's memcpy.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
CopyPacket(PacketBuffer* record, const uint8_t* packet) {
    const std::size_t length = record->length;
    CopyFewBytes(PacketData(record), packet, length);
}

// The pass without a tap: every call compiles to nothing.
struct NoTap {
    static constexpr bool ON = false;
    void Delivered(const uint8_t*, int32_t) {}
    void Dropped(const uint8_t*, int32_t, RcvDrop) {}
    void Skipped(const uint8_t*, int32_t) {}
    void Rejected(const uint8_t*, int32_t, int32_t) {}
};

// The pass for a tap of function pointers (rcv_tap.h).
struct PointerTap {
    static constexpr bool ON = true;
    const RcvTap* tap;
    void Delivered(const uint8_t* packet, int32_t length) { tap->delivered(packet, length); }
    void Dropped(const uint8_t* packet, int32_t length, RcvDrop why) {
        tap->dropped(packet, length, why);
    }
    void Skipped(const uint8_t* bytes, int32_t count) { tap->skipped(bytes, count); }
    void Rejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
        tap->rejected(header, headerLength, bodyLength);
    }
};

// The handler pair is read once, so a packet goes to exactly the pair that
// was registered when it was looked at. A packet that cannot be given a
// record is dropped alone. Tapped, the tap hears of every packet, before
// the host has it.
template <typename Tap>
void DeliverPacket(HANDLE device, const uint8_t* packet, int32_t length, Tap& tap) {
    const AddRcvDataProc addRcvData = transportState.addRcvData.load(std::memory_order_acquire);
    const HandleRcvDataProc handleRcvData =
        transportState.handleRcvData.load(std::memory_order_acquire);
    if (addRcvData == nullptr || handleRcvData == nullptr) {
        if (Tap::ON) {
            tap.Dropped(packet, length, RcvDrop::NoHandler);
        }
        return;
    }
    PacketBuffer* record = NewPacketBuffer(static_cast<uint16_t>(length));
    if (record == nullptr) {
        if (Tap::ON) {
            tap.Dropped(packet, length, RcvDrop::NoRecord);
        }
        return;
    }
    CopyPacket(record, packet);
    if (Tap::ON) {
        tap.Delivered(packet, length);
    }
    addRcvData(device, record);
    handleRcvData(device);
}

// Tells the tap about the bytes skipped since skippedFrom, if any.
template <typename Tap>
void EndSkippedRun(Tap& tap, int32_t& skippedFrom, int32_t end) {
    if (skippedFrom >= 0) {
        tap.Skipped(RcvBuffer + skippedFrom, end - skippedFrom);
        skippedFrom = -1;
    }
}

// Delivers every complete packet in RcvBuffer[0 .. filled) and returns the
// bytes consumed.
template <typename Tap>
int32_t ConsumePackets(HANDLE device, int32_t filled, Tap& tap) {
    int32_t skippedFrom = -1;  // start of the run of skipped bytes, if any
    int32_t consumed = 0;
    while (consumed < filled) {
        const uint8_t* packet = RcvBuffer + consumed;
        const ReceivedKind* kind = FindReceivedKind(packet[0]);
        if (kind == nullptr) {
            if (Tap::ON && skippedFrom < 0) {
                skippedFrom = consumed;
            }
            ++consumed;
            continue;
        }
        if (consumed + BytesToKnowBody(*kind) > filled) {
            break;
        }
        const int32_t body = BodyLength(*kind, packet);
        if (body > MAX_PACKET_BODY) {
            if (Tap::ON) {
                EndSkippedRun(tap, skippedFrom, consumed);
                tap.Rejected(packet, BytesToKnowBody(*kind), body);
            }
            // Resynchronise one byte further, not past the rejected header.
            ++consumed;
            continue;
        }
        if (consumed + 1 + body > filled) {
            break;
        }
        if (Tap::ON) {
            EndSkippedRun(tap, skippedFrom, consumed);
        }
        DeliverPacket(device, packet, 1 + body, tap);
        consumed += 1 + body;
    }
    if (Tap::ON) {
        EndSkippedRun(tap, skippedFrom, consumed);
    }
    return consumed;
}

}  // namespace rcv_pass

#endif  // PCMCIA_RCV_PASS_H
