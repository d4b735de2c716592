/*
 * Expands the arguments into a stack buffer, then returns its contents as a string of their own.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace hci {

std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace hci
