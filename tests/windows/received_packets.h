// The host's side of the tests: the shared packet inbox, releasing each
// record as a host does (free of the runtime shared with the DLL), with the
// checks that only the shipped DLL's deliveries must also pass.
#ifndef PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H
#define PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "packet_inbox.h"
#include "transport_binding.h"

namespace received {

void Clear();
// Registers the inbox handlers through the bound entry points.
void Register(const TransportEntryPoints& api);

// True once count packets in all have arrived (and been handled).
bool WaitForCount(std::size_t count, std::chrono::milliseconds limit);
std::vector<ReceivedPacket> Packets();
// Records that broke the contract: an offset other than 0, a Handle call
// without an Add before it or with another device, an Add not followed by
// its Handle. Empty when every delivery was sound.
std::vector<std::string> Faults();

}  // namespace received

#endif  // PCMCIA_TESTS_WINDOWS_RECEIVED_PACKETS_H
