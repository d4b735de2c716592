/*
 * Builds the command and ACL frames a host sends and decodes the events and ACL frames a
 * controller returns. Command builders go through Command, which leaves the header to H4Frame.
 * Incoming event bytes pass ParseEvent first; its Event feeds the per-event parsers, and the
 * result of ParseCommandComplete feeds the return-parameter parsers. Event, CommandComplete and
 * AclPacket point into the caller's frame, so that frame must outlive them. Parsers check lengths
 * before writing, so a false result leaves the output untouched.
 */
#include "hci_codec.h"

#include <cstdio>

namespace hci {

namespace {

// Reads two bytes, low one first: 0x42 0x20 gives 0x2042. The caller must have checked that both
// exist.
uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

BdAddr ReadAddr(const uint8_t* bytes) {
    BdAddr address;
    for (std::size_t i = 0; i < address.bytes.size(); ++i) {
        address.bytes[i] = bytes[i];
    }
    return address;
}

void PutAddr(std::vector<uint8_t>& out, const BdAddr& address) {
    out.insert(out.end(), address.bytes.begin(), address.bytes.end());
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string ToString(const BdAddr& address) {
    // Seventeen characters, six digit pairs and five colons, plus the terminating null.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address.bytes[5],
                  address.bytes[4], address.bytes[3], address.bytes[2], address.bytes[1],
                  address.bytes[0]);
    return text;
}

bool ParseBdAddr(const std::string& text, BdAddr* address) {
    // The fixed length keeps every index below in range: the last pair sits at 15 and 16.
    if (text.size() != 17) {
        return false;
    }
    // Filled locally, so a bad digit late in the text does not leave the caller's address half
    // written.
    BdAddr parsed;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * 3;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        // The last pair has no colon after it, hence the i < 5 test.
        if (high < 0 || low < 0 || (i < 5 && text[at + 2] != ':')) {
            return false;
        }
        // Text starts with the most significant byte, so the first pair goes to bytes[5] and the
        // last to bytes[0].
        parsed.bytes[5 - i] = static_cast<uint8_t>(high << 4 | low);
    }
    *address = parsed;
    return true;
}

Frame Command(uint16_t opcode, const std::vector<uint8_t>& parameters) {
    return H4Frame(H4_COMMAND, opcode, parameters);
}

Frame InquiryCommand(uint8_t lengthIn1280ms, uint8_t maxResponses) {
    // The General Inquiry Access Code, 0x9E8B33.
    return Command(OP_INQUIRY, {0x33, 0x8b, 0x9e, lengthIn1280ms, maxResponses});
}

Frame CreateConnectionCommand(const BdAddr& peer) {
    std::vector<uint8_t> parameters;
    PutAddr(parameters, peer);
    // DM1..DH5 packet types, page scan repetition mode R1, reserved, no
    // clock offset, role switch allowed.
    const uint8_t rest[] = {0x18, 0xcc, 0x01, 0x00, 0x00, 0x00, 0x01};
    parameters.insert(parameters.end(), rest, rest + sizeof rest);
    return Command(OP_CREATE_CONNECTION, parameters);
}

Frame AcceptConnectionCommand(const BdAddr& peer) {
    std::vector<uint8_t> parameters;
    PutAddr(parameters, peer);
    parameters.push_back(0x01);  // stay peripheral: no role switch
    return Command(OP_ACCEPT_CONNECTION_REQUEST, parameters);
}

Frame DisconnectCommand(uint16_t handle, uint8_t reason) {
    return Command(OP_DISCONNECT, {static_cast<uint8_t>(handle & 0xff),
                                   static_cast<uint8_t>(handle >> 8), reason});
}

Frame WriteScanEnableCommand(uint8_t scanEnable) {
    return Command(OP_WRITE_SCAN_ENABLE, {scanEnable});
}

Frame AclFrame(uint16_t handle, uint8_t boundary, const uint8_t* payload, std::size_t length) {
    // Handle 0x042 with boundary 2 packs to 0x2042. The masks keep an oversized argument out of
    // its neighbours, and the broadcast bits 14-15 stay zero.
    return H4Frame(H4_ACL, static_cast<uint16_t>((handle & 0x0fff) | (boundary & 0x3) << 12),
                   payload, length);
}

bool ParseEvent(const uint8_t* frame, std::size_t size, Event* event) {
    // The size test comes first so that the header bytes can be read. Requiring the exact size
    // also rejects trailing bytes, so the caller must pass one whole packet at a time.
    if (size < EVENT_HEADER_SIZE || frame[0] != H4_EVENT.indicator ||
        size != EVENT_HEADER_SIZE + frame[2]) {
        return false;
    }
    event->code = frame[1];
    event->parameters = frame + EVENT_HEADER_SIZE;
    event->length = frame[2];
    return true;
}

bool ParseCommandComplete(const Event& event, CommandComplete* complete) {
    // Three bytes are the minimum: the command count and the opcode. Return parameters may be
    // absent, leaving returnedLength 0.
    if (event.code != EVT_COMMAND_COMPLETE || event.length < 3) {
        return false;
    }
    complete->numCommands = event.parameters[0];
    complete->opcode = Le16(event.parameters + 1);
    complete->returned = event.parameters + 3;
    complete->returnedLength = event.length - 3;
    return true;
}

bool ParseCommandStatus(const Event& event, CommandStatus* status) {
    if (event.code != EVT_COMMAND_STATUS || event.length != 4) {
        return false;
    }
    status->status = event.parameters[0];
    status->numCommands = event.parameters[1];
    status->opcode = Le16(event.parameters + 2);
    return true;
}

bool ParseConnectionComplete(const Event& event, ConnectionComplete* complete) {
    if (event.code != EVT_CONNECTION_COMPLETE || event.length != 11) {
        return false;
    }
    const uint8_t* p = event.parameters;
    complete->status = p[0];
    // A connection handle has 12 bits; the mask drops the upper four bits of the word.
    complete->handle = Le16(p + 1) & 0x0fff;
    complete->peer = ReadAddr(p + 3);
    complete->linkType = p[9];
    complete->encryption = p[10];
    return true;
}

bool ParseConnectionRequest(const Event& event, ConnectionRequest* request) {
    if (event.code != EVT_CONNECTION_REQUEST || event.length != 10) {
        return false;
    }
    const uint8_t* p = event.parameters;
    request->peer = ReadAddr(p);
    // Three bytes, lowest first: 0x0c 0x02 0x5a gives 0x5a020c.
    request->classOfDevice = static_cast<uint32_t>(p[6] | p[7] << 8 | p[8] << 16);
    request->linkType = p[9];
    return true;
}

bool ParseDisconnectionComplete(const Event& event, DisconnectionComplete* complete) {
    if (event.code != EVT_DISCONNECTION_COMPLETE || event.length != 4) {
        return false;
    }
    complete->status = event.parameters[0];
    complete->handle = Le16(event.parameters + 1) & 0x0fff;
    complete->reason = event.parameters[3];
    return true;
}

bool ParseInquiryAddresses(const Event& event, std::vector<BdAddr>* addresses) {
    // Responses are laid out one after the other, each starting with its
    // address, as Linux and BlueZ read them.
    std::size_t responseSize = 0;
    switch (event.code) {
        case EVT_INQUIRY_RESULT:
        case EVT_INQUIRY_RESULT_WITH_RSSI:
            // Both formats take 14 bytes per response, since the RSSI form puts the signal
            // strength where the plain one has a second reserved byte.
            responseSize = 14;
            break;
        case EVT_EXTENDED_INQUIRY_RESULT:
            // 14 bytes of fixed fields and 240 of extended data. With the count byte that makes
            // 255, the most an event can carry, so at most one response fits.
            responseSize = 254;
            break;
        default:
            return false;
    }
    if (event.length < 1) {
        return false;
    }
    const std::size_t count = event.parameters[0];
    // The count must account for the whole event: two 14-byte responses need exactly 29 bytes.
    // This also bounds the reads in the loop.
    if (event.length != 1 + count * responseSize) {
        return false;
    }
    addresses->clear();
    for (std::size_t i = 0; i < count; ++i) {
        addresses->push_back(ReadAddr(event.parameters + 1 + i * responseSize));
    }
    return true;
}

bool ParseNumberOfCompletedPackets(const Event& event, std::vector<CompletedPackets>* entries) {
    if (event.code != EVT_NUMBER_OF_COMPLETED_PACKETS || event.length < 1) {
        return false;
    }
    const std::size_t count = event.parameters[0];
    // Each entry is a two-byte handle and a two-byte count, so two entries need exactly 9 bytes. A
    // count of zero is accepted and empties the list.
    if (event.length != 1 + count * 4) {
        return false;
    }
    entries->clear();
    // (handle, count) pairs one after the other, as Linux and BlueZ read them.
    for (std::size_t i = 0; i < count; ++i) {
        CompletedPackets entry;
        entry.handle = Le16(event.parameters + 1 + i * 4) & 0x0fff;
        entry.count = Le16(event.parameters + 3 + i * 4);
        entries->push_back(entry);
    }
    return true;
}

bool ParseAcl(const uint8_t* frame, std::size_t size, AclPacket* packet) {
    if (size < ACL_HEADER_SIZE || frame[0] != H4_ACL.indicator) {
        return false;
    }
    const uint16_t word = Le16(frame + 1);
    const uint16_t length = Le16(frame + 3);
    if (size != ACL_HEADER_SIZE + length) {
        return false;
    }
    packet->handle = word & 0x0fff;
    // Shifts bind tighter than the mask, so 0x2042 yields boundary 2, broadcast 0 and, above,
    // handle 0x042.
    packet->boundary = static_cast<uint8_t>(word >> 12 & 0x3);
    packet->broadcast = static_cast<uint8_t>(word >> 14 & 0x3);
    packet->payload = frame + ACL_HEADER_SIZE;
    packet->length = length;
    return true;
}

bool ReturnedStatus(const CommandComplete& complete, uint8_t* status) {
    if (complete.returnedLength < 1) {
        return false;
    }
    *status = complete.returned[0];
    return true;
}

bool ParseLocalVersion(const CommandComplete& complete, LocalVersion* version) {
    // One status byte and eight bytes of version fields. The status at p[0] is not examined here;
    // ReturnedStatus reads it.
    if (complete.opcode != OP_READ_LOCAL_VERSION || complete.returnedLength != 9) {
        return false;
    }
    const uint8_t* p = complete.returned;
    version->hciVersion = p[1];
    version->hciRevision = Le16(p + 2);
    version->lmpVersion = p[4];
    version->manufacturer = Le16(p + 5);
    version->lmpSubversion = Le16(p + 7);
    return true;
}

bool ParseBufferSize(const CommandComplete& complete, BufferSize* size) {
    if (complete.opcode != OP_READ_BUFFER_SIZE || complete.returnedLength != 8) {
        return false;
    }
    const uint8_t* p = complete.returned;
    // Offset 0 is the status. The SCO size is a single byte, so the packet counts that follow
    // start at offsets 4 and 6.
    size->aclMtu = Le16(p + 1);
    size->scoMtu = p[3];
    size->aclPackets = Le16(p + 4);
    size->scoPackets = Le16(p + 6);
    return true;
}

bool ParseBdAddrReturn(const CommandComplete& complete, BdAddr* address) {
    // One status byte, then the six address bytes, which ReadAddr takes in wire order.
    if (complete.opcode != OP_READ_BD_ADDR || complete.returnedLength != 7) {
        return false;
    }
    *address = ReadAddr(complete.returned + 1);
    return true;
}

}  // namespace hci
