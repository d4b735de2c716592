// printf into a std::string, for the tools' one-line messages.
#ifndef HCI_TEXT_FORMAT_H
#define HCI_TEXT_FORMAT_H

#include <string>

#include "printf_format.h"

namespace hci {

// At most 255 characters; a longer text is cut there.
std::string Format(const char* format, ...) HCI_PRINTF_FORMAT(1, 2);

}  // namespace hci

#endif  // HCI_TEXT_FORMAT_H
