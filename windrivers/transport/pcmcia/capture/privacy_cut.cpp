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

// A secret in a packet: size bytes at offset after the indicator, or with
// size 0 everything from offset on (lists of addresses and keys, whose
// order writers do not agree on).
struct Secret {
    uint8_t indicator;
    uint16_t code;  // command opcode, or event code
    uint8_t offset;
    uint8_t size;
};

// Offsets count from the byte after the indicator: a command's parameters
// start at 3 (opcode and length), an event's at 2 (code and length).
constexpr Secret SECRETS[] = {
    {0x01, 0x040B, 3 + 6, 16},   // Link Key Request Reply: the key
    {0x01, 0x040D, 3 + 7, 16},   // PIN Code Request Reply: the PIN
    {0x01, 0x0430, 3 + 6, 32},   // Remote OOB Data Request Reply: C and R
    {0x01, 0x0C11, 3 + 1, 0},    // Write Stored Link Key: addresses and keys
    {0x01, 0x2017, 3 + 0, 16},   // LE Encrypt: the key
    {0x01, 0x2019, 3 + 12, 16},  // LE Enable Encryption: the long term key
    {0x01, 0x201A, 3 + 2, 16},   // LE Long Term Key Request Reply: the key
    {0x04, 0x15, 2 + 1, 0},      // Return Link Keys: addresses and keys
    {0x04, 0x18, 2 + 6, 16},     // Link Key Notification: the key
};

uint16_t CodeOf(uint8_t indicator, const uint8_t* data, uint32_t length) {
    if (indicator == 0x01) {
        return length >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
    }
    return length >= 1 ? data[0] : 0;
}

void Zero(uint8_t* data, uint32_t length, uint32_t from, uint32_t size) {
    for (uint32_t i = from; i - from < size && i < length; ++i) {
        data[i] = 0;
    }
}

}  // namespace

void MaskSecrets(uint8_t indicator, uint8_t* data, uint32_t length) {
    if (indicator != 0x01 && indicator != 0x04) {
        return;
    }
    const uint16_t code = CodeOf(indicator, data, length);
    for (const Secret& secret : SECRETS) {
        if (secret.indicator == indicator && secret.code == code) {
            Zero(data, length, secret.offset, secret.size != 0 ? secret.size : length);
        }
    }
}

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
