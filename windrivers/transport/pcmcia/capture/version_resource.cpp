#include "version_resource.h"

namespace {

// The block starts with its length, the length of its value, a type word
// and the key "VS_VERSION_INFO" in UTF-16; the value (the fixed part)
// follows on the next 32-bit boundary.
constexpr std::size_t KEY_AT = 6;
constexpr char KEY[] = "VS_VERSION_INFO";
constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr std::size_t FIXED_SIZE = 52;

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t Le32(const uint8_t* at) { return uint32_t{Le16(at)} | uint32_t{Le16(at + 2)} << 16; }

}  // namespace

bool ReadFileVersion(const uint8_t* block, std::size_t size, FileVersion* version) {
    constexpr std::size_t keyBytes = sizeof KEY * 2;  // with its zero
    if (size < KEY_AT + keyBytes) {
        return false;
    }
    const std::size_t declared = Le16(block);
    if (declared < size) {
        size = declared;
    }
    for (std::size_t i = 0; i < sizeof KEY; ++i) {
        if (Le16(block + KEY_AT + 2 * i) != static_cast<uint8_t>(KEY[i])) {
            return false;
        }
    }
    const std::size_t fixedAt = (KEY_AT + keyBytes + 3) & ~std::size_t{3};
    if (Le16(block + 2) < FIXED_SIZE || size < fixedAt + FIXED_SIZE) {
        return false;
    }
    const uint8_t* fixed = block + fixedAt;
    if (Le32(fixed) != FIXED_SIGNATURE) {
        return false;
    }
    // dwFileVersionMS, then dwFileVersionLS, each high word first.
    const uint32_t high = Le32(fixed + 8);
    const uint32_t low = Le32(fixed + 12);
    version->part[0] = static_cast<uint16_t>(high >> 16);
    version->part[1] = static_cast<uint16_t>(high);
    version->part[2] = static_cast<uint16_t>(low >> 16);
    version->part[3] = static_cast<uint16_t>(low);
    return true;
}
