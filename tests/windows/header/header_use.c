/*
 * What a host or a card driver's tool written in C89 (or C++98) takes from
 * the public header: the record's layout, the handler and entry point
 * types, and the card's interface class. Only compiled; every check is a
 * size or a value the compiler must accept.
 */
#include <string.h>

#include "pcmcia_transport.h"

/* A negative array size stops the compiler when a condition is false. */
#define HEADER_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

HEADER_CHECK(length_is_two_bytes, sizeof(((PacketBuffer*)0)->length) == 2);
HEADER_CHECK(offset_is_two_bytes, sizeof(((PacketBuffer*)0)->offset) == 2);
HEADER_CHECK(record_header_is_four_bytes, sizeof(PacketBuffer) == PACKET_BUFFER_HEADER_SIZE);
HEADER_CHECK(length_is_unsigned, (PcmciaUInt16)-1 > 0);
HEADER_CHECK(result_is_four_bytes, sizeof(PcmciaInt32) == 4);
HEADER_CHECK(result_is_signed, (PcmciaInt32)-1 < 0);
HEADER_CHECK(guid_text_is_braced_form, sizeof(CARD_INTERFACE_GUID_TEXT) == 39);

static void PCMCIA_CALL AddRcvData(HANDLE device, PacketBuffer* record) {
    (void)device;
    (void)record;
}

static void PCMCIA_CALL HandleRcvData(HANDLE device) { (void)device; }

#ifdef HEADER_USE_CXX17
/* C++17: the class is also a constant, equal to the initialiser. */
static_assert(CARD_INTERFACE_GUID.Data1 == 0xf23ca011 && CARD_INTERFACE_GUID.Data4[7] == 0x94,
              "CARD_INTERFACE_GUID");
#endif

/* The data pointer of a record with headroom, through the header's macro. */
static int DataFollowsHeadroom(void) {
    static unsigned char bytes[PACKET_BUFFER_HEADER_SIZE + 3 + 1];
    PacketBuffer* record = (PacketBuffer*)bytes;
    record->length = 1;
    record->offset = 3;
    return PACKET_BUFFER_DATA(record) == bytes + PACKET_BUFFER_HEADER_SIZE + 3;
}

/* The GUID's fields and its text are made from one list: they agree. */
int HeaderUse(void) {
    static const GUID cardClass = CARD_INTERFACE_GUID_INITIALIZER;
    AddRcvDataProc volatile add = AddRcvData;
    HandleRcvDataProc volatile handle = HandleRcvData;
    PcmciaInt32(PCMCIA_CALL* volatile open)(void) = OpenCommPort;
    PcmciaInt32(PCMCIA_CALL* volatile send)(const PacketBuffer*) = SendDataToInt;
    return add != 0 && handle != 0 && open != 0 && send != 0 && cardClass.Data1 != 0 &&
           strlen(CARD_INTERFACE_GUID_TEXT) == 38 && DataFollowsHeadroom();
}
