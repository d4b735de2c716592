// A copy for the receive side's packets, most of which are a few bytes long:
// for those a call to memcpy costs more than the copy. No platform calls.
#ifndef PCMCIA_FEW_BYTES_COPY_H
#define PCMCIA_FEW_BYTES_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Up to 16 bytes are copied in two fixed-size pieces that may overlap.
// Longer runs go to memcpy: given a length the caller knows to be 16 bits,
// the compiler calls the library rather than inlining a string instruction
// that is slow for kilobytes.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
CopyFewBytes(uint8_t* to, const uint8_t* from, std::size_t length) {
    if (length >= 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else {
        for (std::size_t k = 0; k < length; ++k) {
            to[k] = from[k];
        }
    }
}

#endif  // PCMCIA_FEW_BYTES_COPY_H
