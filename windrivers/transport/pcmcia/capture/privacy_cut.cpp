#include "privacy_cut.h"

#include "note_text.h"

namespace {

struct DataHeader {
    uint8_t indicator;
    uint8_t size;  // after the indicator
};

// The data kinds and their headers: handle and flags, then the length.
constexpr DataHeader DATA_HEADERS[] = {
    {0x02, 4},  // ACL: 16-bit length
    {0x03, 3},  // SCO: 8-bit length
    {0x05, 4},  // ISO: 14-bit length
};

}  // namespace

bool PrivacyAsked(const char* value) {
    return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

uint32_t PrivateRecordLength(uint8_t indicator, uint32_t length) {
    for (const DataHeader& header : DATA_HEADERS) {
        if (header.indicator == indicator) {
            return length < header.size ? length : header.size;
        }
    }
    return length;
}

NoteText& AddPrivacyNotice(NoteText& note) {
    return note.Add(
        "privacy mode: ACL, SCO and ISO packets are kept up to the end of their headers, with "
        "their original lengths; commands and events are whole");
}
