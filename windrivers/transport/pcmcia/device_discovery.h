// Finding the card through the device interface its driver registers.
#ifndef PCMCIA_DEVICE_DISCOVERY_H
#define PCMCIA_DEVICE_DISCOVERY_H

#include <cstddef>

#include "platform.h"

// {F23CA011-AA2A-4AE5-A3BF-FC67DD4B7394}
extern const GUID CARD_INTERFACE_GUID;

// Opens present member memberIndex of the interface class for overlapped
// reading and writing. Null when any step fails; nothing is left behind.
// When pathOut is given, the path that was opened is copied there (cut to
// pathSize - 1 characters).
HANDLE OpenDeviceInterface(const GUID* interfaceGuid, DWORD memberIndex, char* pathOut = nullptr,
                           std::size_t pathSize = 0);

// The first present card, or INVALID_HANDLE_VALUE.
HANDLE OpenFirstCard(char* pathOut = nullptr, std::size_t pathSize = 0);

#endif  // PCMCIA_DEVICE_DISCOVERY_H
