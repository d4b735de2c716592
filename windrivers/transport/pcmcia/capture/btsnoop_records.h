// The capture file's format: BTSnoop version 1 with the BlueZ monitor
// datalink, which btmon and Wireshark read. Packets are stored without their
// H4 indicator; the record's opcode says the kind and the direction. No
// platform calls.
#ifndef PCMCIA_BTSNOOP_RECORDS_H
#define PCMCIA_BTSNOOP_RECORDS_H

#include <cstddef>
#include <cstdint>

namespace btsnoop {

constexpr uint32_t VERSION = 1;
constexpr uint32_t DATALINK_MONITOR = 2001;
constexpr std::size_t FILE_HEADER_SIZE = 16;
constexpr std::size_t RECORD_HEADER_SIZE = 24;
constexpr std::size_t NEW_INDEX_SIZE = 16;

// Record opcodes of the monitor datalink (the low 16 bits of its flags; the
// high 16 are the controller index, always 0 here). The packets' opcodes
// are also in the rows of h4_kinds.h, which the capture takes them from.
enum Opcode : uint16_t {
    NEW_INDEX = 0,
    DELETE_INDEX = 1,
    COMMAND = 2,
    EVENT = 3,
    ACL_TX = 4,
    ACL_RX = 5,
    SCO_TX = 6,
    SCO_RX = 7,
    SYSTEM_NOTE = 12,
    ISO_TX = 18,
    ISO_RX = 19,
};

// The New Index record's bus type for a PC Card controller.
constexpr uint8_t BUS_PC_CARD = 2;

// Microseconds from 0000-01-01, the format's epoch, to 1970-01-01.
constexpr uint64_t EPOCH_TO_UNIX_MICROSECONDS = 0x00dcddb30f2f8000ULL;

void PutFileHeader(uint8_t* out);

inline void PutBe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// length is the stored data's size (original and included are the same).
// Inline: the receive thread writes one for every packet.
inline void PutRecordHeader(uint8_t* out, uint32_t length, uint16_t opcode,
                            uint64_t unixMicroseconds) {
    const uint64_t time = unixMicroseconds + EPOCH_TO_UNIX_MICROSECONDS;
    PutBe32(out, length);      // original length
    PutBe32(out + 4, length);  // included length
    PutBe32(out + 8, opcode);  // index 0 in the high half
    PutBe32(out + 12, 0);      // cumulative drops
    PutBe32(out + 16, static_cast<uint32_t>(time >> 32));
    PutBe32(out + 20, static_cast<uint32_t>(time));
}
// The included length of the record whose header starts at header.
uint32_t IncludedLength(const uint8_t* header);
// A primary controller on the PC Card bus with no address yet; name is cut
// to 7 characters.
void PutNewIndex(uint8_t* out, const char* name);

}  // namespace btsnoop

#endif  // PCMCIA_BTSNOOP_RECORDS_H
