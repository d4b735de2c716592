// The six functions the host calls. Opening either completes or leaves the
// state exactly as it found it. Opening and closing take turns, also when
// the host calls them from several threads at once, and a send uses the
// port only while closing has not begun (port_access.h).
#include <cstring>

#include "capture/capture.h"
#include "device_discovery.h"
#include "packet_buffer.h"
#include "pcmcia_transport.h"
#include "port_access.h"
#include "port_io.h"
#include "shared_heap.h"
#include "transport_state.h"

namespace {

HANDLE NewEvent(bool manualReset) { return CreateEventA(nullptr, manualReset, FALSE, nullptr); }

void CloseIfOpen(HANDLE object) {
    if (object != nullptr && object != INVALID_HANDLE_VALUE) {
        CloseHandle(object);
    }
}

// Closes the device, then the slot events and the stop event, then releases
// the context.
void ReleasePort() {
    PortContext* port = transportState.port;
    CloseIfOpen(port->device);
    CloseIfOpen(port->readSlot.hEvent);
    CloseIfOpen(port->writeSlot.hEvent);
    CloseIfOpen(port->stopRequest);
    SharedHeapRelease(port);
    transportState.port = nullptr;
}

void ReleaseRcvThreadDone() {
    CloseIfOpen(transportState.rcvThreadDone);
    transportState.rcvThreadDone = nullptr;
}

// Every step is tested as soon as it returns; the first failure stops the
// open before the later steps are tried.
bool SetUpPort(PortContext& port) {
    transportState.rcvThreadDone = NewEvent(false);
    if (transportState.rcvThreadDone == nullptr) {
        return false;
    }
    port.readSlot.hEvent = NewEvent(true);
    if (port.readSlot.hEvent == nullptr) {
        return false;
    }
    port.writeSlot.hEvent = NewEvent(true);
    if (port.writeSlot.hEvent == nullptr) {
        return false;
    }
    port.stopRequest = NewEvent(true);
    if (port.stopRequest == nullptr) {
        return false;
    }
    char path[1024];
    HANDLE device = OpenFirstCard(path, sizeof path);
    if (device == INVALID_HANDLE_VALUE) {
        return false;
    }
    port.device = device;
    CaptureStart(path);

    // CloseCommPort waits for the thread without a limit: a port without
    // one must not be left open.
    const int32_t stopBefore = transportState.stopRcvThread.exchange(0);
    if (!StartRcvThread()) {
        transportState.stopRcvThread.store(stopBefore);
        CaptureDiscard();
        return false;
    }
    return true;
}

// Handles are 32-bit values on the platform this ships for.
int32_t DeviceValue(const PortContext& port) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(port.device));
}

// With the open/close lock held.
int32_t OpenPort() {
    // A second open would start a second receive thread on the same
    // buffer; the port already open is the answer.
    if (transportState.port != nullptr) {
        return DeviceValue(*transportState.port);
    }
    auto* port = static_cast<PortContext*>(SharedHeapAllocate(sizeof(PortContext)));
    if (port == nullptr) {
        return 0;
    }
    std::memset(port, 0, sizeof(PortContext));
    transportState.port = port;
    if (!SetUpPort(*port)) {
        ReleasePort();
        ReleaseRcvThreadDone();
        return 0;
    }
    AdmitSends();
    return DeviceValue(*port);
}

// With the open/close lock held. Stops the receive thread and every send
// before anything they use is released.
void ClosePort() {
    StopAdmittingSends();
    transportState.stopRcvThread.store(1);
    PortContext* port = transportState.port;
    if (port != nullptr && port->stopRequest != nullptr) {
        // Wakes the receive thread from its read and a send from its
        // write: each cancels its own I/O, the only I/O a thread can cancel.
        SetEvent(port->stopRequest);
    }
    if (transportState.rcvThreadDone != nullptr) {
        WaitForSingleObject(transportState.rcvThreadDone, INFINITE);
        ReleaseRcvThreadDone();
    }
    WaitForSendsToLeave();
    // The receive thread has ended: a packet this port left unfinished must
    // not become the start of the next port's stream (the capture says how
    // much of one there was).
    CaptureStop();
    rcvLength = 0;
    if (port != nullptr) {
        ReleasePort();
    }
    transportState.portConfigured.store(0);
}

}  // namespace

extern "C" {

int32_t PCMCIA_CALL OpenCommPort(void) {
    LockOpenClose();
    const int32_t device = OpenPort();
    UnlockOpenClose();
    return device;
}

int32_t PCMCIA_CALL ConfigCommPort(void) {
    transportState.portConfigured.store(1);
    return 1;
}

int32_t PCMCIA_CALL CloseCommPort(void) {
    LockOpenClose();
    ClosePort();
    UnlockOpenClose();
    return 1;
}

void PCMCIA_CALL RegisterAddRcvData(AddRcvDataProc handler) {
    transportState.addRcvData.store(handler, std::memory_order_release);
}

void PCMCIA_CALL RegisterHandleRcvData(HandleRcvDataProc handler) {
    transportState.handleRcvData.store(handler, std::memory_order_release);
}

int32_t PCMCIA_CALL SendDataToInt(const PacketBuffer* record) {
    if (record == nullptr) {
        return 0;
    }
    // No port, or one being opened or closed: nothing is written.
    if (!EnterSend()) {
        return 0;
    }
    const uint16_t length = record->length;
    DWORD error = ERROR_SUCCESS;
    // Recorded before the write: the controller's answer comes after it.
    const uint32_t ticket = CaptureSending(PacketData(record), length);
    const uint32_t written = WritePort(PacketData(record), length, &error);
    CaptureSendEnded(ticket, length, written, error);
    LeaveSend();
    // What the driver took, never more than the frame.
    return static_cast<int32_t>(written < length ? written : length);
}

}  // extern "C"
