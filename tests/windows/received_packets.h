// The host's side of the tests: handlers that keep a copy of every packet
// the library delivers, with the device handle it came with, and release
// the record as a host does (free of the runtime shared with the DLL).
#ifndef PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H
#define PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcmcia_transport.h"
#include "transport_api.h"

struct ReceivedPacket {
    HANDLE device;
    std::vector<uint8_t> bytes;
};

namespace received {

void Clear();
// Registers the two handlers below through the bound entry points.
void Register(const TransportApi& api);

void PCMCIA_CALL Add(HANDLE device, PacketBuffer* record);
void PCMCIA_CALL Handle(HANDLE device);

// True once count packets in all have arrived (and been handled).
bool WaitForCount(std::size_t count, std::chrono::milliseconds limit);
std::vector<ReceivedPacket> Packets();
// Records that broke the contract: an offset other than 0, a Handle call
// without an Add before it or with another device, an Add not followed by
// its Handle. Empty when every delivery was sound.
std::vector<std::string> Faults();

}  // namespace received

#endif  // PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H
