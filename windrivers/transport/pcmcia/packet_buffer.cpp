/*
 * Allocates packet records and checks at compile time that their header has the byte layout shared
 * with the host.
 */
#include "packet_buffer.h"

#include <cstddef>

#include "shared_heap.h"

// The layout is shared with hosts built by other compilers: pin it down.
static_assert(offsetof(PacketBuffer, length) == 0, "length is at byte 0");
static_assert(offsetof(PacketBuffer, offset) == 2, "offset is at byte 2");
// PACKET_BUFFER_DATA steps over the header by this constant, so padding in the struct would
// misplace the data.
static_assert(sizeof(PacketBuffer) == PACKET_BUFFER_HEADER_SIZE, "data follows a 4-byte header");
static_assert(sizeof(uint16_t) == 2, "16-bit fields");
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are little-endian in memory");
#endif

PacketBuffer* NewPacketBuffer(uint16_t dataLength) {
    // Ten data bytes take 4 + 10 + 2 = 16. Computed in size_t, the largest length, 65535, gives
    // 65541 without wrapping at 16 bits.
    const std::size_t size =
        PACKET_BUFFER_HEADER_SIZE + std::size_t{dataLength} + PACKET_BUFFER_SLACK;
    auto* record = static_cast<PacketBuffer*>(SharedHeapAllocate(size));
    if (record == nullptr) {
        return nullptr;
    }
    record->length = dataLength;
    record->offset = 0;
    return record;
}
