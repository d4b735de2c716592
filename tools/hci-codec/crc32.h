// CRC-32 (IEEE 802.3, as zlib computes it), for checksums of ACL payloads.
#ifndef HCI_CRC32_H
#define HCI_CRC32_H

#include <cstddef>
#include <cstdint>

// Continues a running checksum; start with 0.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t length);

#endif  // HCI_CRC32_H
