// The fixed file version in a Windows version resource (the VS_VERSIONINFO
// block that FindResource gives for RT_VERSION), read from its bytes, so
// that the library learns its own version with KERNEL32 alone. No platform
// calls.
#ifndef PCMCIA_VERSION_RESOURCE_H
#define PCMCIA_VERSION_RESOURCE_H

#include <cstddef>
#include <cstdint>

struct FileVersion {
    uint16_t part[4];  // major, minor, patch, build
};

// False when the bytes are not a version block with a fixed part.
bool ReadFileVersion(const uint8_t* block, std::size_t size, FileVersion* version);

#endif  // PCMCIA_VERSION_RESOURCE_H
