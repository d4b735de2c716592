/*
 * Records what the two handlers receive and checks that their calls alternate. Add stores a copy
 * and marks it as awaiting its Handle; Handle clears the mark, counts the call and wakes the
 * waiting threads. The getters return copies made under guard, so a caller can inspect them while
 * packets still arrive.
 */
#include "packet_inbox.h"

#include <mutex>
#include <string>

#include "test_sync.h"

namespace inbox {
namespace {

TestLock guard;
TestCondition arrived;
std::vector<ReceivedPacket> packets;
std::size_t handleCalls = 0;
bool awaitingHandle = false;
HANDLE lastAddDevice = nullptr;
std::vector<std::string> faults;
RecordRelease releaseRecord = nullptr;

const uint8_t* DataOf(const PacketBuffer* record) { return PACKET_BUFFER_DATA(record); }

}  // namespace

void Reset(RecordRelease release) {
    // Clear takes guard itself, so it has to finish before the lock below is taken.
    Clear();
    std::lock_guard<TestLock> lock(guard);
    releaseRecord = release;
}

void Clear() {
    std::lock_guard<TestLock> lock(guard);
    packets.clear();
    handleCalls = 0;
    awaitingHandle = false;
    lastAddDevice = nullptr;
    faults.clear();
}

void PCMCIA_CALL Add(HANDLE device, PacketBuffer* record) {
    // The offset and bytes are copied first, because the record must not be touched once it has
    // been released.
    ReceivedPacket packet{device, {}, record->offset};
    const uint8_t* data = DataOf(record);
    packet.bytes.assign(data, data + record->length);

    RecordRelease release = nullptr;
    {
        std::lock_guard<TestLock> lock(guard);
        // The pointer is copied under the lock and called outside it, so guard is not held while
        // the release function runs.
        release = releaseRecord;
    }
    if (release != nullptr) {
        release(record);
    }

    std::lock_guard<TestLock> lock(guard);
    if (release == nullptr) {
        faults.push_back("a record arrived with no release function set");
    }
    if (awaitingHandle) {
        // The size is read before the push, so the number is the zero-based index of the new
        // packet: a second Add in a row reports packet 1.
        faults.push_back("Add of packet " + std::to_string(packets.size()) +
                         " before the Handle of the one before");
    }
    awaitingHandle = true;
    lastAddDevice = device;
    packets.push_back(std::move(packet));
}

void PCMCIA_CALL Handle(HANDLE device) {
    {
        std::lock_guard<TestLock> lock(guard);
        if (!awaitingHandle) {
            faults.push_back("Handle without an Add before it");
        } else if (device != lastAddDevice) {
            faults.push_back("Handle for another device than its Add");
        }
        // Cleared after a fault too, so one bad call does not make the next Add look wrong as
        // well.
        awaitingHandle = false;
        ++handleCalls;
    }
    arrived.NotifyAll();
}

std::vector<ReceivedPacket> Packets() {
    std::lock_guard<TestLock> lock(guard);
    return packets;
}

std::vector<std::vector<uint8_t>> PacketBytes() {
    std::lock_guard<TestLock> lock(guard);
    std::vector<std::vector<uint8_t>> bytes;
    for (const ReceivedPacket& packet : packets) {
        bytes.push_back(packet.bytes);
    }
    return bytes;
}

std::size_t HandleCalls() {
    std::lock_guard<TestLock> lock(guard);
    return handleCalls;
}

std::vector<std::string> OrderFaults() {
    std::lock_guard<TestLock> lock(guard);
    return faults;
}

bool WaitForPackets(std::size_t count, std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(guard);
    // Only Handle notifies, so a packet whose Add has run but whose Handle has not cannot end the
    // wait. The condition takes guard, which protects the state the predicate reads.
    return arrived.WaitFor(guard, limit, [count] {
        return packets.size() >= count && handleCalls >= count && !awaitingHandle;
    });
}

bool WaitForPacket(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit) {
    std::lock_guard<TestLock> lock(guard);
    return arrived.WaitFor(guard, limit, [&bytes] {
        if (awaitingHandle) {
            return false;
        }
        for (const ReceivedPacket& packet : packets) {
            if (packet.bytes == bytes) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace inbox
