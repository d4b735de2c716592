// The loops the transport is set against, reading the same kind of channel
// in the same run. Each is written for a Reader with
//     long ReadSome(uint8_t* into, std::size_t room);
// which waits (within its own limit) until at least one byte is there and
// returns how many it read, or 0 or less when the stream failed or the
// limit passed.
//
// - BareReadLoop: reads as large as the transport's and nothing else; the
//   speed of the channel itself.
// - IdealLoop: what any implementation of the transport's contract must do
//   at least: the same reads into a 9216-byte buffer, the least H4 parse,
//   and per packet one malloc of its record, one copy, both handlers (the
//   first releases the record) and nothing more.
// - ExactReadsLoop: the way most open H4 transports read: the indicator,
//   then the header, then exactly the body (two or three reads per packet),
//   the body straight into the packet's record, so it copies less than the
//   others; the same handlers.
#ifndef PCMCIA_BENCH_E2E_BASELINE_LOOPS_H
#define PCMCIA_BENCH_E2E_BASELINE_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_handlers.h"
#include "pcmcia_transport.h"

constexpr std::size_t LOOP_BUFFER_SIZE = 9216;  // as large as the transport's buffer

struct LoopRun {
    bool ok = false;
    uint64_t bytes = 0;
    uint64_t reads = 0;
    double endSeconds = 0;  // BareReadLoop only: when the last byte was read
};

namespace baseline_detail {

// HCI header bytes after the indicator, 0 for an indicator that is none.
inline std::size_t HeaderSize(uint8_t indicator) {
    switch (indicator) {
        case 0x02:
            return 4;  // ACL: handle and flags, 16-bit length
        case 0x03:
            return 3;  // SCO: handle, 8-bit length
        case 0x04:
            return 2;  // event: code, 8-bit length
        default:
            return 0;
    }
}

// The packet's length from the indicator to its last byte; packet holds the
// indicator and the whole header.
inline std::size_t PacketLength(const uint8_t* packet, std::size_t headerSize) {
    const std::size_t body =
        headerSize == 4 ? packet[3] | std::size_t{packet[4]} << 8 : packet[headerSize];
    return 1 + headerSize + body;
}

// A record as the transport makes it: length + 6 bytes, offset 0.
inline PacketBuffer* NewRecord(std::size_t length) {
    auto* record = static_cast<PacketBuffer*>(std::malloc(PACKET_BUFFER_HEADER_SIZE + length + 2));
    if (record != nullptr) {
        record->length = static_cast<uint16_t>(length);
        record->offset = 0;
    }
    return record;
}

inline uint8_t* RecordData(PacketBuffer* record) {
    return reinterpret_cast<uint8_t*>(record) + PACKET_BUFFER_HEADER_SIZE;
}

template <typename Reader>
bool ReadExactly(Reader& reader, uint8_t* into, std::size_t count, uint64_t* reads) {
    while (count > 0) {
        const long got = reader.ReadSome(into, count);
        if (got <= 0) {
            return false;
        }
        ++*reads;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace baseline_detail

template <typename Reader, typename Clock>
LoopRun BareReadLoop(Reader& reader, uint64_t streamBytes, uint8_t* buffer, Clock now) {
    LoopRun run;
    while (run.bytes < streamBytes) {
        const long got = reader.ReadSome(buffer, LOOP_BUFFER_SIZE);
        if (got <= 0) {
            return run;
        }
        run.bytes += static_cast<uint64_t>(got);
        ++run.reads;
    }
    run.endSeconds = now();
    run.ok = true;
    return run;
}

// buffer: LOOP_BUFFER_SIZE bytes.
template <typename Reader>
LoopRun IdealLoop(Reader& reader, uint64_t streamBytes, uint8_t* buffer, const HostHandlers& host,
                  HANDLE device) {
    using namespace baseline_detail;
    LoopRun run;
    std::size_t filled = 0;
    while (run.bytes < streamBytes) {
        const long got = reader.ReadSome(buffer + filled, LOOP_BUFFER_SIZE - filled);
        if (got <= 0) {
            return run;
        }
        run.bytes += static_cast<uint64_t>(got);
        ++run.reads;
        filled += static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (at < filled) {
            const uint8_t* packet = buffer + at;
            const std::size_t headerSize = HeaderSize(packet[0]);
            if (headerSize == 0) {
                ++at;
                continue;
            }
            if (filled - at < 1 + headerSize) {
                break;
            }
            const std::size_t length = PacketLength(packet, headerSize);
            if (filled - at < length) {
                break;
            }
            PacketBuffer* record = NewRecord(length);
            if (record == nullptr) {
                return run;
            }
            std::memcpy(RecordData(record), packet, length);
            host.addRcvData(device, record);
            host.handleRcvData(device);
            at += length;
        }
        std::memmove(buffer, buffer + at, filled - at);
        filled -= at;
    }
    run.ok = true;
    return run;
}

template <typename Reader>
LoopRun ExactReadsLoop(Reader& reader, uint64_t streamBytes, const HostHandlers& host,
                       HANDLE device) {
    using namespace baseline_detail;
    LoopRun run;
    uint8_t head[5];
    while (run.bytes < streamBytes) {
        if (!ReadExactly(reader, head, 1, &run.reads)) {
            return run;
        }
        const std::size_t headerSize = HeaderSize(head[0]);
        if (headerSize == 0) {
            ++run.bytes;
            continue;
        }
        if (!ReadExactly(reader, head + 1, headerSize, &run.reads)) {
            return run;
        }
        const std::size_t length = PacketLength(head, headerSize);
        PacketBuffer* record = NewRecord(length);
        if (record == nullptr) {
            return run;
        }
        uint8_t* data = RecordData(record);
        std::memcpy(data, head, 1 + headerSize);
        if (!ReadExactly(reader, data + 1 + headerSize, length - 1 - headerSize, &run.reads)) {
            std::free(record);
            return run;
        }
        run.bytes += length;
        host.addRcvData(device, record);
        host.handleRcvData(device);
    }
    run.ok = true;
    return run;
}

#endif  // PCMCIA_BENCH_E2E_BASELINE_LOOPS_H
