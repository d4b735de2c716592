// The six entry points as a host sees them. On POSIX they are the library's
// functions, linked in; on Windows they are resolved from the built DLL, so
// the same tests exercise what a host stack would load.
#ifndef PCMCIA_TESTS_TRANSPORT_API_H
#define PCMCIA_TESTS_TRANSPORT_API_H

#include <string>

#include "pcmcia_transport.h"

struct TransportApi {
    int32_t(PCMCIA_CALL* OpenCommPort)(void);
    int32_t(PCMCIA_CALL* ConfigCommPort)(void);
    int32_t(PCMCIA_CALL* CloseCommPort)(void);
    void(PCMCIA_CALL* RegisterAddRcvData)(AddRcvDataProc handler);
    void(PCMCIA_CALL* RegisterHandleRcvData)(HandleRcvDataProc handler);
    int32_t(PCMCIA_CALL* SendDataToInt)(const PacketBuffer* record);
};

// How the functions were found.
enum class ApiBinding { Linked, DllByName, DllByOrdinal };

// The entry points bound as asked; on failure every pointer is null and
// error says why. Linked is the only binding on POSIX.
TransportApi LoadTransportApi(ApiBinding binding, std::string* error);

#endif  // PCMCIA_TESTS_TRANSPORT_API_H
