#include "received_packets.h"

#include <cstdlib>

namespace received {
namespace {

void FreeRecord(PacketBuffer* record) { free(record); }

}  // namespace

void Clear() { inbox::Reset(FreeRecord); }

void Register(const TransportEntryPoints& api) {
    api.RegisterAddRcvData(inbox::Add);
    api.RegisterHandleRcvData(inbox::Handle);
}

bool WaitForCount(std::size_t count, std::chrono::milliseconds limit) {
    return inbox::WaitForPackets(count, limit);
}

std::vector<ReceivedPacket> Packets() { return inbox::Packets(); }

std::vector<std::string> Faults() {
    std::vector<std::string> all = inbox::OrderFaults();
    const bool inOrder = all.empty();
    const std::vector<ReceivedPacket> packets = inbox::Packets();
    for (const ReceivedPacket& packet : packets) {
        if (packet.offset != 0) {
            all.push_back("a record with offset " + std::to_string(packet.offset));
        }
    }
    // Without ordering faults, Adds and Handles alternate, so one Add more
    // than Handles is an Add still waiting for its Handle.
    if (inOrder && packets.size() > inbox::HandleCalls()) {
        all.push_back("an Add call not followed by its Handle call");
    }
    return all;
}

}  // namespace received
