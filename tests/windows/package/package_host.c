/*
 * The smallest host an integrator writes: it includes the SDK's header,
 * links one of the SDK's import libraries, calls every entry point that
 * needs no card, and finds a record's data with the header's macro. It is loaded with the DLL
 * beside it, so a wrong import name in a library fails the load. Exit code 0 when every result is
 * right.
 */
#include <stddef.h>

#include "pcmcia_transport.h"

int HostChecks(void) {
    /* Taken by address, so that OpenCommPort is imported without a card. */
    PcmciaInt32(PCMCIA_CALL* volatile open)(void) = OpenCommPort;
    /* A record with two bytes of headroom: its data starts after them. */
    PacketBuffer records[3];
    PacketBuffer* record = records;
    record->length = 4;
    record->offset = 2;
    if (PACKET_BUFFER_DATA(record) != (unsigned char*)records + PACKET_BUFFER_HEADER_SIZE + 2) {
        return 6;
    }
    RegisterAddRcvData(NULL);
    RegisterHandleRcvData(NULL);
    if (ConfigCommPort() != 1) {
        return 2;
    }
    if (SendDataToInt(NULL) != 0) {
        return 3;
    }
    if (CloseCommPort() != 1) {
        return 4;
    }
    return open != NULL ? 0 : 5;
}

#ifndef HOST_WITHOUT_MAIN
int main(void) { return HostChecks(); }
#endif
