/*
 * PC Card Bluetooth transport: the interface a host stack uses to reach an
 * HCI controller through the card driver. Plain C89; C++ hosts include it
 * as it is.
 *
 * The host registers two handlers, opens and configures the port, sends
 * complete H4 frames with SendDataToInt and finally closes the port. Every
 * packet received from the controller is handed to the host's handlers on
 * the transport's receive thread, in a PacketBuffer that the host then owns.
 *
 * Before ConfigCommPort, received bytes are not all kept: a read of the card
 * that completes at once is dropped together with everything buffered, while
 * a read that was already waiting when the bytes came keeps its own bytes
 * and delivers them. So a reply can arrive before ConfigCommPort, or be lost,
 * depending on timing. A host that wants every byte and nothing early calls
 * ConfigCommPort right after OpenCommPort, before it sends anything (calling
 * it before OpenCommPort works too: the port is then configured from its
 * first read).
 *
 * Releasing received records: the transport allocates them with malloc()
 * of msvcrt.dll, so the host must release them with msvcrt.dll's free().
 * A host linked against another C runtime (any Visual C++ since 2002 links
 * its own msvcrNN.dll, ucrtbase.dll or a static runtime) must not pass them
 * to its own free(); it looks up msvcrt's once instead:
 *     void (__cdecl *release)(void*) = (void (__cdecl *)(void*))
 *         GetProcAddress(GetModuleHandleA("msvcrt.dll"), "free");
 * msvcrt.dll is loaded already: the transport imports it.
 */
#ifndef PCMCIA_TRANSPORT_H
#define PCMCIA_TRANSPORT_H

#if defined(_WIN32)
#include <windows.h>
#define PCMCIA_CALL __cdecl
#else
#include "win32_standin.h"
#define PCMCIA_CALL
#endif

/*
 * Fixed-width types: from <stdint.h> where the compiler has one; Visual
 * C++ before 2010 has none, and gets its own sized integers. Defining
 * PCMCIA_TRANSPORT_NO_STDINT takes that branch on any compiler that knows
 * __int16 and __int32 (MinGW defines them in windows.h).
 */
#if defined(PCMCIA_TRANSPORT_NO_STDINT) || (defined(_MSC_VER) && _MSC_VER < 1600)
typedef unsigned __int16 PcmciaUInt16;
typedef __int32 PcmciaInt32;
#else
#include <stdint.h>
typedef uint16_t PcmciaUInt16;
typedef int32_t PcmciaInt32;
#endif

/*
 * The device interface class that the card driver registers and by which
 * the transport finds the card (SetupDiGetClassDevsA with
 * DIGCF_DEVICEINTERFACE | DIGCF_PRESENT; the first present device is used).
 * Its hexadecimal fields are written once, in CARD_INTERFACE_GUID_FIELDS;
 * the initialiser and the text are both made from that list.
 *     const GUID cardClass = CARD_INTERFACE_GUID_INITIALIZER;
 *     CARD_INTERFACE_GUID_TEXT  "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}",
 *         lower case as SetupAPI writes interface paths and the class's key
 *         under ...\Control\DeviceClasses
 */
#define CARD_INTERFACE_GUID_FIELDS(use) use(f23ca011, aa2a, 4ae5, a3, bf, fc, 67, dd, 4b, 73, 94)

/* Each field is only ever an operand of ## or #, so a macro that happens to
 * share a field's name (dd, fc) is never expanded in its place. */
#define PCMCIA_GUID_INITIALIZER_(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                       \
    {                                                                                              \
        0x##d1, 0x##d2, 0x##d3, { 0x##b0, 0x##b1, 0x##b2, 0x##b3, 0x##b4, 0x##b5, 0x##b6, 0x##b7 } \
    }
#define PCMCIA_GUID_TEXT_(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    "{" #d1 "-" #d2 "-" #d3 "-" #b0 #b1 "-" #b2 #b3 #b4 #b5 #b6 #b7 "}"

#define CARD_INTERFACE_GUID_INITIALIZER CARD_INTERFACE_GUID_FIELDS(PCMCIA_GUID_INITIALIZER_)
#define CARD_INTERFACE_GUID_TEXT CARD_INTERFACE_GUID_FIELDS(PCMCIA_GUID_TEXT_)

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
 * of msvcrt.dll's heap.
 */
typedef struct PacketBuffer {
    PcmciaUInt16 length;
    PcmciaUInt16 offset;
} PacketBuffer;

#define PACKET_BUFFER_HEADER_SIZE 4

/* The first of a record's length data bytes (the H4 indicator), as unsigned
 * char*; record is a PacketBuffer* and is evaluated twice:
 *     const unsigned char* data = PACKET_BUFFER_DATA(record);
 *     if (record->length >= 3 && data[0] == 0x04) { event code data[1] } */
#define PACKET_BUFFER_DATA(record) \
    ((unsigned char*)(record) + PACKET_BUFFER_HEADER_SIZE + (record)->offset)

/* Takes ownership of record (release it with msvcrt.dll's free); called on
 * the receive thread, which waits for it to return. */
typedef void(PCMCIA_CALL* AddRcvDataProc)(HANDLE device, PacketBuffer* record);
/* Called right after every AddRcvDataProc call, on the same thread. */
typedef void(PCMCIA_CALL* HandleRcvDataProc)(HANDLE device);

/* Returns the card's device handle value, or 0 when the port cannot be
 * opened. While the port is open it returns the open port's value again. */
PcmciaInt32 PCMCIA_CALL OpenCommPort(void);
/* From now on every received byte is kept (before it, see the rule at the
 * top: bytes of a read that completes at once are dropped). Needs no open
 * port; stays set until CloseCommPort. Always returns 1. */
PcmciaInt32 PCMCIA_CALL ConfigCommPort(void);
/* Stops the receive thread, ends a send that waits for the card, and
 * releases the port. Always returns 1. Safe from any thread but a handler's:
 * it waits for the thread the handler runs on. */
PcmciaInt32 PCMCIA_CALL CloseCommPort(void);
/* Null unregisters. Takes effect at the next received packet. Packets are
 * delivered only while both handlers are registered. */
void PCMCIA_CALL RegisterAddRcvData(AddRcvDataProc handler);
void PCMCIA_CALL RegisterHandleRcvData(HandleRcvDataProc handler);
/* Writes the record's data to the card and blocks until the write completes,
 * or until CloseCommPort from another thread cancels it. Returns the number
 * of bytes the driver took: at most length, fewer if it cut the write short,
 * 0 if the write failed or was cancelled with nothing taken, no port is open
 * (or one is being opened or closed) or record is null. length is 16 bits,
 * so the largest frame is 65535 bytes, indicator included. One sender at a
 * time. */
PcmciaInt32 PCMCIA_CALL SendDataToInt(const PacketBuffer* record);

#ifdef __cplusplus
}
#endif

/* C++17 and later: the class as a constant. C, and C++ before 17, use
 * CARD_INTERFACE_GUID_INITIALIZER. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
inline constexpr GUID CARD_INTERFACE_GUID = CARD_INTERFACE_GUID_INITIALIZER;
#endif

#endif /* PCMCIA_TRANSPORT_H */
