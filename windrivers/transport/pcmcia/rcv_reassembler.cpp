#include "rcv_reassembler.h"

#include <cstring>

#include "few_bytes_copy.h"
#include "h4_kinds.h"
#include "packet_buffer.h"
#include "rcv_tap.h"

namespace {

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

constexpr ReceivedKind RECEIVED_KINDS[] = {Received(H4_ACL), Received(H4_SCO), Received(H4_EVENT)};

// Every bit of these kinds' length fields counts bytes, so none is masked.
static_assert(H4_ACL.lengthMask == 0xFFFF && H4_SCO.lengthMask == 0xFF &&
                  H4_EVENT.lengthMask == 0xFF,
              "the received kinds' lengths are their whole fields");

const ReceivedKind* FindReceivedKind(uint8_t indicator) {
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
int32_t BodyLength(const ReceivedKind& kind, const uint8_t* packet) {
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

// The handler pair is read once, so a packet goes to exactly the pair that
// was registered when it was looked at. A packet that cannot be given a
// record is dropped alone. Tapped, a capture hears of every packet.
template <bool TAPPED>
void DeliverPacket(HANDLE device, const uint8_t* packet, int32_t length, const RcvTap* tap) {
    const AddRcvDataProc addRcvData = transportState.addRcvData.load(std::memory_order_acquire);
    const HandleRcvDataProc handleRcvData =
        transportState.handleRcvData.load(std::memory_order_acquire);
    if (addRcvData == nullptr || handleRcvData == nullptr) {
        if (TAPPED) {
            tap->dropped(packet, length, RcvDrop::NoHandler);
        }
        return;
    }
    PacketBuffer* record = NewPacketBuffer(static_cast<uint16_t>(length));
    if (record == nullptr) {
        if (TAPPED) {
            tap->dropped(packet, length, RcvDrop::NoRecord);
        }
        return;
    }
    CopyPacket(record, packet);
    if (TAPPED) {
        tap->delivered(packet, length);
    }
    addRcvData(device, record);
    handleRcvData(device);
}

// Tells the tap about the bytes skipped since skippedFrom, if any.
void EndSkippedRun(const RcvTap* tap, int32_t& skippedFrom, int32_t end) {
    if (skippedFrom >= 0) {
        tap->skipped(RcvBuffer + skippedFrom, end - skippedFrom);
        skippedFrom = -1;
    }
}

// Delivers every complete packet in RcvBuffer[0 .. filled) and returns the
// bytes consumed. Built twice: without a capture the pass does nothing
// for one, and the choice is made once per pass.
template <bool TAPPED>
int32_t ConsumePackets(HANDLE device, int32_t filled, const RcvTap* tap) {
    int32_t skippedFrom = -1;  // start of the run of skipped bytes, if any
    int32_t consumed = 0;
    while (consumed < filled) {
        const uint8_t* packet = RcvBuffer + consumed;
        const ReceivedKind* kind = FindReceivedKind(packet[0]);
        if (kind == nullptr) {
            if (TAPPED && skippedFrom < 0) {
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
            if (TAPPED) {
                EndSkippedRun(tap, skippedFrom, consumed);
                tap->rejected(packet, BytesToKnowBody(*kind), body);
            }
            // Resynchronise one byte further, not past the rejected header.
            ++consumed;
            continue;
        }
        if (consumed + 1 + body > filled) {
            break;
        }
        if (TAPPED) {
            EndSkippedRun(tap, skippedFrom, consumed);
        }
        DeliverPacket<TAPPED>(device, packet, 1 + body, tap);
        consumed += 1 + body;
    }
    if (TAPPED) {
        EndSkippedRun(tap, skippedFrom, consumed);
    }
    return consumed;
}

// Kept out of line, so that the pass without a capture compiles to the
// loop it would be without one.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t
ConsumeTappedPackets(HANDLE device, int32_t filled, const RcvTap* tap) {
    return ConsumePackets<true>(device, filled, tap);
}

}  // namespace

void ParseRcvBuffer(HANDLE device) {
    // A driver that reports more than it was asked for cannot have filled
    // more than the buffer.
    const int32_t filled = rcvLength > RCV_BUFFER_SIZE ? RCV_BUFFER_SIZE : rcvLength;

    const RcvTap* tap = transportState.rcvTap;
    const int32_t consumed = tap == nullptr ? ConsumePackets<false>(device, filled, nullptr)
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
