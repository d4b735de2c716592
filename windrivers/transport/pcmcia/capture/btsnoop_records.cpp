#include "btsnoop_records.h"

#include <cstring>

namespace btsnoop {

namespace {

struct FrameKind {
    uint8_t indicator;
    uint16_t sent;
    uint16_t received;
};

constexpr FrameKind FRAME_KINDS[] = {
    {0x01, COMMAND, COMMAND},  // controllers send no commands; kept for a stray one
    {0x02, ACL_TX, ACL_RX},   {0x03, SCO_TX, SCO_RX}, {0x04, EVENT, EVENT}, {0x05, ISO_TX, ISO_RX},
};

}  // namespace

void PutFileHeader(uint8_t* out) {
    std::memcpy(out, "btsnoop", 8);
    PutBe32(out + 8, VERSION);
    PutBe32(out + 12, DATALINK_MONITOR);
}

uint32_t IncludedLength(const uint8_t* header) {
    return (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) |
           header[7];
}

void PutNewIndex(uint8_t* out, const char* name) {
    std::memset(out, 0, NEW_INDEX_SIZE);
    out[0] = 0;  // a primary controller
    out[1] = BUS_PC_CARD;
    // bytes 2 to 7: the address, not known to the transport
    for (std::size_t i = 0; i < 7 && name[i] != '\0'; ++i) {
        out[8 + i] = static_cast<uint8_t>(name[i]);
    }
}

bool FrameOpcode(uint8_t indicator, bool received, uint16_t* opcode) {
    for (const FrameKind& kind : FRAME_KINDS) {
        if (kind.indicator == indicator) {
            *opcode = received ? kind.received : kind.sent;
            return true;
        }
    }
    return false;
}

}  // namespace btsnoop
