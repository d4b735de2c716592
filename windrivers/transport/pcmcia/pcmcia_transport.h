/*
 * PC Card Bluetooth transport: the interface a host stack uses to reach an
 * HCI controller through the card driver.
 *
 * The host registers two handlers, opens and configures the port, sends
 * complete H4 frames with SendDataToInt and finally closes the port. Every
 * packet received from the controller is handed to the host's handlers on
 * the transport's receive thread, in a PacketBuffer that the host then owns
 * and releases with free().
 */
#ifndef PCMCIA_TRANSPORT_H
#define PCMCIA_TRANSPORT_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#define PCMCIA_CALL __cdecl
#else
#include "win32_standin.h"
#define PCMCIA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The packet record shared with the host in both directions. Its layout is
 * fixed to the byte (little-endian fields):
 *   byte 0          length: number of data bytes
 *   byte 2          offset: headroom bytes between this header and the data
 *   byte 4          offset bytes of headroom, never read or written here
 *   byte 4 + offset length data bytes, starting with the H4 indicator
 * Records made by the transport have offset 0 and occupy length + 6 bytes
 * of the heap shared with the host.
 */
typedef struct PacketBuffer {
    uint16_t length;
    uint16_t offset;
} PacketBuffer;

#define PACKET_BUFFER_HEADER_SIZE 4

/* Takes ownership of record; called on the receive thread. */
typedef void(PCMCIA_CALL* AddRcvDataProc)(HANDLE device, PacketBuffer* record);
/* Called right after every AddRcvDataProc call, on the same thread. */
typedef void(PCMCIA_CALL* HandleRcvDataProc)(HANDLE device);

/* Returns the card's device handle value, or 0 when the port cannot be opened. */
int32_t PCMCIA_CALL OpenCommPort(void);
/* Starts accumulating received bytes. Always returns 1. */
int32_t PCMCIA_CALL ConfigCommPort(void);
/* Stops the receive thread and releases the port. Always returns 1. */
int32_t PCMCIA_CALL CloseCommPort(void);
/* Null unregisters. Takes effect at the next received packet. */
void PCMCIA_CALL RegisterAddRcvData(AddRcvDataProc handler);
void PCMCIA_CALL RegisterHandleRcvData(HandleRcvDataProc handler);
/* Writes the record's data to the card and blocks until the write completes.
 * Returns the number of bytes written: length, fewer if the driver cut the
 * write short, 0 if it failed or no port is open. */
int32_t PCMCIA_CALL SendDataToInt(const PacketBuffer* record);

#ifdef __cplusplus
}
#endif

#endif /* PCMCIA_TRANSPORT_H */
