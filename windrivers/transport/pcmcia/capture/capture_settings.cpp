// The parts of the capture's settings and names that need no system.
#include <cstring>

#include "capture_file.h"

// On false, out is left untouched. The test is >= because the terminator needs a byte too: a
// 6-character path with a 2-character suffix needs a size of at least 9.
bool CapturePathWith(char* out, std::size_t size, const char* path, const char* suffix) {
    const std::size_t pathLength = std::strlen(path);
    const std::size_t suffixLength = std::strlen(suffix);
    if (pathLength + suffixLength >= size) {
        return false;
    }
    std::memcpy(out, path, pathLength);
    std::memcpy(out + pathLength, suffix, suffixLength + 1);
    return true;
}

uint64_t ParseCaptureLimit(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return DEFAULT_CAPTURE_LIMIT;
    }
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Checked after each digit, so value cannot wrap however long the text is. The largest
        // number let through, 2^40, times 1024 * 1024 is 2^60, which still fits.
        if (value > (uint64_t{1} << 40)) {
            return DEFAULT_CAPTURE_LIMIT;
        }
    }
    if (*text == 'K' || *text == 'k') {
        value *= 1024;
        ++text;
    } else if (*text == 'M' || *text == 'm') {
        value *= 1024 * 1024;
        ++text;
    }
    if (*text != '\0') {
        return DEFAULT_CAPTURE_LIMIT;
    }
    // A well-formed but small limit is raised, not replaced by the default.
    return value < MIN_CAPTURE_LIMIT ? MIN_CAPTURE_LIMIT : value;
}
