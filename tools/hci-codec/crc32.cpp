/*
 * Computes a CRC-32 bit by bit, without a table.
 */
#include "crc32.h"

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t length) {
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives an all-ones mask when the low bit is set, otherwise zero.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}
