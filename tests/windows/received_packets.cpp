#include "received_packets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "test_sync.h"

namespace received {
namespace {

TestLock mutex;
TestCondition changed;
std::vector<ReceivedPacket> packets;
std::size_t handled = 0;
bool awaitingHandle = false;
HANDLE awaitingDevice = nullptr;
std::vector<std::string> faults;

}  // namespace

void Clear() {
    std::lock_guard<TestLock> lock(mutex);
    packets.clear();
    handled = 0;
    awaitingHandle = false;
    faults.clear();
}

void Register(const TransportApi& api) {
    api.RegisterAddRcvData(Add);
    api.RegisterHandleRcvData(Handle);
}

void PCMCIA_CALL Add(HANDLE device, PacketBuffer* record) {
    ReceivedPacket packet{device, {}};
    const auto* data = reinterpret_cast<const uint8_t*>(record) + PACKET_BUFFER_HEADER_SIZE;
    packet.bytes.assign(data, data + record->length);
    const uint16_t offset = record->offset;
    free(record);
    std::lock_guard<TestLock> lock(mutex);
    if (offset != 0) {
        faults.push_back("a record with offset " + std::to_string(offset));
    }
    if (awaitingHandle) {
        faults.push_back("two Add calls without a Handle call between them");
    }
    awaitingHandle = true;
    awaitingDevice = device;
    packets.push_back(std::move(packet));
}

void PCMCIA_CALL Handle(HANDLE device) {
    std::lock_guard<TestLock> lock(mutex);
    if (!awaitingHandle) {
        faults.push_back("a Handle call without an Add call before it");
    } else if (device != awaitingDevice) {
        faults.push_back("a Handle call with another device than its Add call");
    }
    awaitingHandle = false;
    ++handled;
    changed.notifyAll();
}

bool WaitForCount(std::size_t count, std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(mutex);
    return changed.waitFor(mutex, limit, [&] { return handled >= count; });
}

std::vector<ReceivedPacket> Packets() {
    std::lock_guard<TestLock> lock(mutex);
    return packets;
}

std::vector<std::string> Faults() {
    std::lock_guard<TestLock> lock(mutex);
    std::vector<std::string> all = faults;
    if (awaitingHandle) {
        all.push_back("an Add call not followed by its Handle call");
    }
    return all;
}

}  // namespace received
