#include "btsnoop_records.h"

#include <cstring>

namespace btsnoop {

void PutNewIndex(uint8_t* out, const char* name) {
    std::memset(out, 0, NEW_INDEX_SIZE);
    out[0] = 0;  // a primary controller
    out[1] = BUS_PC_CARD;
    // bytes 2 to 7: the address, not known to the transport
    for (std::size_t i = 0; i < 7 && name[i] != '\0'; ++i) {
        out[8 + i] = static_cast<uint8_t>(name[i]);
    }
}

}  // namespace btsnoop
