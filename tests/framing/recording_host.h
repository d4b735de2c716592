// A host for the framing tests: its two handlers record every packet the
// reassembler delivers, as the host sees it, and release each record the
// way a host must.
#ifndef FRAMING_RECORDING_HOST_H
#define FRAMING_RECORDING_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pcmcia_transport.h"

namespace recording_host {

struct DeliveredRecord {
    HANDLE device;
    uint16_t length;
    uint16_t offset;
    // The data bytes, read at byte 4 of the record.
    std::vector<uint8_t> data;
    // Heap block size of the record as the test heap saw it.
    std::size_t blockSize;
    // HandleRcvData calls that followed this record before the next one.
    int handleCallsAfter;
};

enum class Handlers { Both, AddOnly, HandleOnly, None };

// Forgets everything recorded and registers the chosen handlers.
void Install(Handlers handlers);
// Unregisters both handlers.
void Uninstall();

// Runs inside AddRcvData for the record with that index, after recording it.
void OnAddRcvData(std::function<void(std::size_t index)> hook);

const std::vector<DeliveredRecord>& Delivered();
// The data of every delivered record, in order.
std::vector<std::vector<uint8_t>> DeliveredData();
int HandleCalls();
// HandleRcvData calls that came before any AddRcvData.
int HandleCallsBeforeFirstRecord();

// Registers this host's handlers directly (null for none), as the register
// entry points would.
void RegisterAdd(AddRcvDataProc handler);
void RegisterHandle(HandleRcvDataProc handler);
AddRcvDataProc AddHandler();
HandleRcvDataProc HandleHandler();

}  // namespace recording_host

#endif  // FRAMING_RECORDING_HOST_H
