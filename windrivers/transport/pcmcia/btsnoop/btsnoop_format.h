// The BTSnoop file format, version 1, as Wireshark and btmon read it: a
// 16-byte file header, then records of a 24-byte header and the packet's
// bytes. Every number is big-endian. The library's capture (the BlueZ
// monitor datalink) and hci-demo's packet log (the H4 datalink) both write
// it from here. No platform calls.
#ifndef PCMCIA_BTSNOOP_FORMAT_H
#define PCMCIA_BTSNOOP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace btsnoop {

constexpr uint32_t VERSION = 1;
constexpr std::size_t FILE_HEADER_SIZE = 16;
constexpr std::size_t RECORD_HEADER_SIZE = 24;

// Datalinks: what a record holds and what its flags mean.
// H4: each packet with its indicator byte; flags as below.
constexpr uint32_t DATALINK_H4 = 1002;
// BlueZ monitor: packets without the indicator; flags are the controller
// index (high 16 bits) and an opcode saying kind and direction.
constexpr uint32_t DATALINK_MONITOR = 2001;

// Flags of an H4 datalink record.
constexpr uint32_t H4_FLAG_RECEIVED = 0x1;          // controller to host
constexpr uint32_t H4_FLAG_COMMAND_OR_EVENT = 0x2;  // not data

// Record timestamps count microseconds from an epoch in year 0 (the
// format's first writers' clock); this is 1970-01-01 on that scale, as
// Wireshark and btmon take it.
constexpr uint64_t EPOCH_TO_UNIX_MICROSECONDS = 0x00dcddb30f2f8000ULL;

// A capture writes several for every packet: on a little-endian machine one
// byte swap and one store.
inline void PutBe32(uint8_t* out, uint32_t value) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t swapped = __builtin_bswap32(value);
    std::memcpy(out, &swapped, sizeof swapped);
#else
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
#endif
}

inline uint32_t GetBe32(const uint8_t* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

inline void PutFileHeader(uint8_t* out, uint32_t datalink) {
    static const char MAGIC[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
    for (std::size_t i = 0; i < sizeof MAGIC; ++i) {
        out[i] = static_cast<uint8_t>(MAGIC[i]);
    }
    PutBe32(out + 8, VERSION);
    PutBe32(out + 12, datalink);
}

// original is the packet's length, included what the record stores of it
// (less when the record is cut short). Inline: a capture writes one for
// every packet.
inline void PutRecordHeader(uint8_t* out, uint32_t original, uint32_t included, uint32_t flags,
                            uint64_t unixMicroseconds) {
    const uint64_t time = unixMicroseconds + EPOCH_TO_UNIX_MICROSECONDS;
    PutBe32(out, original);
    PutBe32(out + 4, included);
    PutBe32(out + 8, flags);
    PutBe32(out + 12, 0);  // cumulative drops: not kept, as most writers do
    PutBe32(out + 16, static_cast<uint32_t>(time >> 32));
    PutBe32(out + 20, static_cast<uint32_t>(time));
}

// The fields of a record header, for readers.
inline uint32_t RecordOriginalLength(const uint8_t* header) { return GetBe32(header); }
inline uint32_t RecordIncludedLength(const uint8_t* header) { return GetBe32(header + 4); }
inline uint64_t RecordUnixMicroseconds(const uint8_t* header) {
    const uint64_t time = (uint64_t{GetBe32(header + 16)} << 32) | GetBe32(header + 20);
    return time - EPOCH_TO_UNIX_MICROSECONDS;
}
inline void PutRecordUnixMicroseconds(uint8_t* header, uint64_t unixMicroseconds) {
    const uint64_t time = unixMicroseconds + EPOCH_TO_UNIX_MICROSECONDS;
    PutBe32(header + 16, static_cast<uint32_t>(time >> 32));
    PutBe32(header + 20, static_cast<uint32_t>(time));
}

}  // namespace btsnoop

#endif  // PCMCIA_BTSNOOP_FORMAT_H
