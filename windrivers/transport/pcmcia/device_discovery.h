// Finding the card through the device interface its driver registers.
#ifndef PCMCIA_DEVICE_DISCOVERY_H
#define PCMCIA_DEVICE_DISCOVERY_H

#include <cstddef>

#include "pcmcia_transport.h"
#include "platform.h"

// Two ways to say "no card", one per caller: the enumeration's own result is
// null for every failure (CreateFileA's INVALID_HANDLE_VALUE included), and
// OpenFirstCard turns that into INVALID_HANDLE_VALUE, the value OpenCommPort
// tests for, as it would for a failed CreateFileA of its own.

// Opens present member memberIndex of the interface class for overlapped
// reading and writing. Null when any step fails; nothing is left behind.
// When pathOut is given, the path that was opened is copied there (cut to
// pathSize - 1 characters).
HANDLE OpenDeviceInterface(const GUID* interfaceGuid, DWORD memberIndex, char* pathOut = nullptr,
                           std::size_t pathSize = 0);

// The first present card, or INVALID_HANDLE_VALUE when there is none or it
// cannot be opened.
HANDLE OpenFirstCard(char* pathOut = nullptr, std::size_t pathSize = 0);

#endif  // PCMCIA_DEVICE_DISCOVERY_H
