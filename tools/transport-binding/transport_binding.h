// The six entry points of the transport as a host reaches them, for the
// tools, the tests and the benchmarks alike: on Windows resolved by name or
// by ordinal from pcmcia_transport.dll loaded at run time, as a host stack
// does; elsewhere the library linked in against the stand-in.
#ifndef TRANSPORT_BINDING_H
#define TRANSPORT_BINDING_H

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

// How the entry points are found. Linked is the only binding on POSIX, and
// Windows programs reach the library only through the DLL.
enum class TransportBinding { Linked, DllByName, DllByOrdinal };

// The binding a host on this platform uses.
#if defined(_WIN32)
constexpr TransportBinding NATIVE_TRANSPORT_BINDING = TransportBinding::DllByName;
#else
constexpr TransportBinding NATIVE_TRANSPORT_BINDING = TransportBinding::Linked;
#endif

// The DLL by the name a host loads it by, from beside the program.
constexpr char TRANSPORT_DLL_NAME[] = "pcmcia_transport.dll";

// Turns the transport's own capture on for the next open, into path, the
// way any host does: PCMCIA_TRANSPORT_CAPTURE in the process's environment.
void SetTransportCapture(const std::string& path);

// Binds the six entry points as asked; libraryPath is the DLL to load (not
// used when linked). On failure nothing stays loaded, every pointer of *api
// is null and error says why. Each DLL binding holds one reference to the
// module until UnbindTransport.
bool BindTransport(TransportBinding binding, const std::string& libraryPath,
                   TransportEntryPoints* api, std::string* error);
// Releases the module of the last BindTransport; the port must be closed.
void UnbindTransport();

#endif  // TRANSPORT_BINDING_H
