/*
 * The device interface class that the card driver registers and by which
 * the transport finds the card. Its hexadecimal fields are written once,
 * in CARD_INTERFACE_GUID_FIELDS; the GUID initialiser and the text form are
 * both made from that list, so they cannot disagree.
 *
 * Plain C as well as C++, and independent of which GUID it initialises:
 * Windows' and the POSIX stand-in's share the layout.
 */
#ifndef PCMCIA_CARD_INTERFACE_GUID_H
#define PCMCIA_CARD_INTERFACE_GUID_H

#if defined(_WIN32)
#include <windows.h>
#else
#include "win32_standin.h"
#endif

/* Data1, Data2, Data3 and the eight bytes of Data4, as hexadecimal digits
 * without 0x. The digits are lower case because the text form is: SetupAPI
 * writes interface paths and class keys that way. */
#define CARD_INTERFACE_GUID_FIELDS(use) use(f23ca011, aa2a, 4ae5, a3, bf, fc, 67, dd, 4b, 73, 94)

/* Each field is only ever an operand of ## or #, so a macro that happens to
 * share a field's name (dd, fc) is never expanded in its place. */
#define PCMCIA_GUID_INITIALIZER_(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                       \
    {                                                                                              \
        0x##d1, 0x##d2, 0x##d3, { 0x##b0, 0x##b1, 0x##b2, 0x##b3, 0x##b4, 0x##b5, 0x##b6, 0x##b7 } \
    }
#define PCMCIA_GUID_TEXT_(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    "{" #d1 "-" #d2 "-" #d3 "-" #b0 #b1 "-" #b2 #b3 #b4 #b5 #b6 #b7 "}"

/* const GUID guid = CARD_INTERFACE_GUID_INITIALIZER; */
#define CARD_INTERFACE_GUID_INITIALIZER CARD_INTERFACE_GUID_FIELDS(PCMCIA_GUID_INITIALIZER_)

/* The braced text, a string literal: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
 * It ends interface paths (\\?\root#btcard#0000#{...}) and names the class's
 * key under ...\Control\DeviceClasses. */
#define CARD_INTERFACE_GUID_TEXT CARD_INTERFACE_GUID_FIELDS(PCMCIA_GUID_TEXT_)

#ifdef __cplusplus
inline constexpr GUID CARD_INTERFACE_GUID = CARD_INTERFACE_GUID_INITIALIZER;
#endif

#endif /* PCMCIA_CARD_INTERFACE_GUID_H */
