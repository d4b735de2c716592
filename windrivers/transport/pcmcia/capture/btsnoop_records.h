// The capture file's records: BTSnoop (btsnoop_format.h) with the BlueZ
// monitor datalink, which btmon and Wireshark read. Packets are stored without their
// H4 indicator; the record's opcode says the kind and the direction. No
// platform calls.
#ifndef PCMCIA_BTSNOOP_RECORDS_H
#define PCMCIA_BTSNOOP_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "btsnoop_format.h"

namespace btsnoop {

constexpr std::size_t NEW_INDEX_SIZE = 16;

// Record opcodes of the monitor datalink that are not packets (the low 16
// bits of its flags; the high 16 are the controller index, always 0 here).
// A packet's opcode is in its kind's row of h4_kinds.h.
enum Opcode : uint16_t {
    NEW_INDEX = 0,
    DELETE_INDEX = 1,
    SYSTEM_NOTE = 12,
};

// The New Index record's bus type for a PC Card controller.
constexpr uint8_t BUS_PC_CARD = 2;

// A file header for the monitor datalink.
inline void PutFileHeader(uint8_t* out) { PutFileHeader(out, DATALINK_MONITOR); }

// A whole record's header: length is the stored data's size, opcode one of
// the above for controller index 0. Inline: the receive thread writes one
// for every packet.
inline void PutRecordHeader(uint8_t* out, uint32_t length, uint16_t opcode,
                            uint64_t unixMicroseconds) {
    PutRecordHeader(out, length, length, opcode, unixMicroseconds);
}
// The included length of the record whose header starts at header.
inline uint32_t IncludedLength(const uint8_t* header) { return RecordIncludedLength(header); }
// A primary controller on the PC Card bus with no address yet; name is cut
// to 7 characters.
void PutNewIndex(uint8_t* out, const char* name);

}  // namespace btsnoop

#endif  // PCMCIA_BTSNOOP_RECORDS_H
