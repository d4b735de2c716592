/*
 * Stands in for the host by registering two handlers that log into file-wide state, which the
 * tests read back. For each packet the add handler copies the record, releases it and then runs
 * the optional hook; the handle handler that follows is credited to the newest record. Install
 * clears the log, the counters and the hook, so a hook has to be set after it.
 */
#include "recording_host.h"

#include <utility>

#include "shared_heap.h"
#include "test_heap.h"
#include "transport_state.h"

namespace recording_host {
namespace {

std::vector<DeliveredRecord> delivered;
std::function<void(std::size_t)> addHook;
int handleCalls = 0;
int handleCallsBeforeFirst = 0;

void PCMCIA_CALL RecordAddRcvData(HANDLE device, PacketBuffer* record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    DeliveredRecord seen;
    seen.device = device;
    // Read as a host built with another compiler reads it: by its bytes.
    seen.length = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    seen.offset = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    seen.data.assign(bytes + PACKET_BUFFER_HEADER_SIZE,
                     bytes + PACKET_BUFFER_HEADER_SIZE + seen.length);
    // Asked while the block is still live; after the release the test heap would answer 0.
    seen.blockSize = test_heap::BlockSize(record);
    seen.handleCallsAfter = 0;
    delivered.push_back(std::move(seen));
    // The record is the host's now: release it as a host does.
    SharedHeapRelease(record);
    // Runs last, with the record logged and released, so the hook may change the registered
    // handlers or inspect the log.
    if (addHook) {
        addHook(delivered.size() - 1);
    }
}

void PCMCIA_CALL RecordHandleRcvData(HANDLE) {
    ++handleCalls;
    if (delivered.empty()) {
        ++handleCallsBeforeFirst;
    } else {
        ++delivered.back().handleCallsAfter;
    }
}

}  // namespace

void Install(Handlers handlers) {
    delivered.clear();
    addHook = nullptr;
    handleCalls = 0;
    handleCallsBeforeFirst = 0;
    const bool add = handlers == Handlers::Both || handlers == Handlers::AddOnly;
    const bool handle = handlers == Handlers::Both || handlers == Handlers::HandleOnly;
    RegisterAdd(add ? RecordAddRcvData : nullptr);
    RegisterHandle(handle ? RecordHandleRcvData : nullptr);
}

// Leaves the records and counts in place, so they can still be read afterwards.
void Uninstall() {
    RegisterAdd(nullptr);
    RegisterHandle(nullptr);
    addHook = nullptr;
}

void OnAddRcvData(std::function<void(std::size_t index)> hook) { addHook = std::move(hook); }

const std::vector<DeliveredRecord>& Delivered() { return delivered; }

std::vector<std::vector<uint8_t>> DeliveredData() {
    std::vector<std::vector<uint8_t>> data;
    data.reserve(delivered.size());
    for (const DeliveredRecord& record : delivered) {
        data.push_back(record.data);
    }
    return data;
}

int HandleCalls() { return handleCalls; }

int HandleCallsBeforeFirstRecord() { return handleCallsBeforeFirst; }

// The release order makes what this thread wrote beforehand visible to a thread that loads the
// pointer with acquire.
void RegisterAdd(AddRcvDataProc handler) {
    transportState.addRcvData.store(handler, std::memory_order_release);
}

void RegisterHandle(HandleRcvDataProc handler) {
    transportState.handleRcvData.store(handler, std::memory_order_release);
}

AddRcvDataProc AddHandler() { return RecordAddRcvData; }

HandleRcvDataProc HandleHandler() { return RecordHandleRcvData; }

}  // namespace recording_host
