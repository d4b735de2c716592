// Finding the card through the device interface its driver registers.
#ifndef PCMCIA_DEVICE_DISCOVERY_H
#define PCMCIA_DEVICE_DISCOVERY_H

#include "card_interface_guid.h"
#include "platform.h"

// Opens present member memberIndex of the interface class for overlapped
// reading and writing. Null when any step fails; nothing is left behind.
HANDLE OpenDeviceInterface(const GUID* interfaceGuid, DWORD memberIndex);

// The first present card, or INVALID_HANDLE_VALUE.
HANDLE OpenFirstCard();

#endif  // PCMCIA_DEVICE_DISCOVERY_H
