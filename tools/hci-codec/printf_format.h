// Lets the compiler check printf-style formats. MinGW's printf attribute
// means the Microsoft runtime's dialect, which lacks %zu and %lld; the tools
// build with MinGW's own C99 printf there (__USE_MINGW_ANSI_STDIO), so they
// are checked against that. Clang has no gnu_printf and checks printf
// against C99 there.
#ifndef HCI_PRINTF_FORMAT_H
#define HCI_PRINTF_FORMAT_H

#if defined(__MINGW32__) && !defined(__clang__)
#define HCI_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define HCI_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#endif

#endif  // HCI_PRINTF_FORMAT_H
