// The six entry points of the transport, as the demo host reaches them: on
// Windows resolved by name from pcmcia_transport.dll loaded at run time, as
// a host stack does; elsewhere the library linked in against the stand-in.
#ifndef HCI_DEMO_TRANSPORT_BINDING_H
#define HCI_DEMO_TRANSPORT_BINDING_H

#include <string>

#include "pcmcia_transport.h"

struct TransportEntryPoints {
    int32_t(PCMCIA_CALL* OpenCommPort)(void) = nullptr;
    int32_t(PCMCIA_CALL* ConfigCommPort)(void) = nullptr;
    int32_t(PCMCIA_CALL* CloseCommPort)(void) = nullptr;
    void(PCMCIA_CALL* RegisterAddRcvData)(AddRcvDataProc handler) = nullptr;
    void(PCMCIA_CALL* RegisterHandleRcvData)(HandleRcvDataProc handler) = nullptr;
    int32_t(PCMCIA_CALL* SendDataToInt)(const PacketBuffer* record) = nullptr;
};

// Turns the transport's own capture on for the next open, into path, the
// way any host does: PCMCIA_TRANSPORT_CAPTURE in the process's environment.
void SetTransportCapture(const std::string& path);

// libraryPath is used on Windows only. On failure error says why.
bool BindTransport(const std::string& libraryPath, TransportEntryPoints* api, std::string* error);
// Unloads what BindTransport loaded; the port must be closed.
void UnbindTransport();

#endif  // HCI_DEMO_TRANSPORT_BINDING_H
