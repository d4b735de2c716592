/*
 * Turns an H4 frame into one line of text by branching on its first byte, the packet indicator.
 * Commands are decoded here by hand, while events and ACL data go through the codec's Parse
 * functions; the command and event describers then append details from a helper. In those helpers
 * an empty string means there is nothing to add for that code, and " (malformed)" means the code
 * is known but its parameters did not fit. Nothing is kept between calls.
 */
#include "hci_describe.h"

#include <string>
#include <vector>

#include "hci_codec.h"
#include "text_format.h"

namespace hci {

namespace {

const char* LinkTypeName(uint8_t type) {
    switch (type) {
        case 0x00:
            return "SCO";
        case 0x01:
            return "ACL";
        case 0x02:
            return "eSCO";
        default:
            return "Unknown";
    }
}

// Bit 0 stands for inquiry scan and bit 1 for page scan, so 0x03 is both. CommandDetails prints
// the raw byte beside the name, which keeps a reserved value readable.
const char* ScanEnableName(uint8_t scan) {
    switch (scan) {
        case 0x00:
            return "no scans";
        case 0x01:
            return "inquiry scan";
        case 0x02:
            return "page scan";
        case 0x03:
            return "page and inquiry scan";
        default:
            return "reserved";
    }
}

// Takes no length, so the caller must have checked that address.bytes.size() bytes are there;
// CommandDetails does so with length >= 6.
std::string AddrAt(const uint8_t* bytes) {
    BdAddr address;
    for (std::size_t i = 0; i < address.bytes.size(); ++i) {
        address.bytes[i] = bytes[i];
    }
    return ToString(address);
}

// The parameters worth showing of the commands the demo and the peer send.
std::string CommandDetails(uint16_t opcode, const uint8_t* p, std::size_t length) {
    // Leaving a case by break means the length did not fit and leads to the malformed text; an
    // opcode without a case returns an empty string instead.
    switch (opcode) {
        case OP_INQUIRY:
            if (length == 5) {
                // p[3] counts units of 1.28 s, so 8 prints as 10.24 s. A response limit of zero
                // means no limit, hence the separate wording.
                if (p[4] == 0) {
                    return Format(" length %.2f s, any number of responses", p[3] * 1.28);
                }
                return Format(" length %.2f s, up to %u responses", p[3] * 1.28, p[4]);
            }
            break;
        case OP_CREATE_CONNECTION:
        case OP_ACCEPT_CONNECTION_REQUEST:
        case OP_REJECT_CONNECTION_REQUEST:
            // These commands all begin with the peer's address but are not all of one length, so
            // six bytes are enough here and whatever follows is not shown.
            if (length >= 6) {
                return " " + AddrAt(p);
            }
            break;
        case OP_DISCONNECT:
            if (length == 3) {
                // The handle is little-endian and 12 bits wide, and the mask drops the four bits
                // above it: 2b 00 13 gives handle 43 and reason 0x13. The temporary string behind
                // c_str() lives until Format has returned.
                return Format(" handle %u reason %s", (p[0] | p[1] << 8) & 0x0fff,
                              DescribeStatus(p[2]).c_str());
            }
            break;
        case OP_WRITE_SCAN_ENABLE:
            if (length == 1) {
                return Format(" %s (0x%02x)", ScanEnableName(p[0]), p[0]);
            }
            break;
        default:
            return "";
    }
    return " (malformed)";
}

std::string DescribeCommand(const uint8_t* frame, std::size_t size) {
    // The order matters: frame[3], the parameter length, is read only once the header is known to
    // be present. The sizes must match exactly, so a cut frame and one with extra bytes are both
    // malformed.
    if (size < COMMAND_HEADER_SIZE || size != COMMAND_HEADER_SIZE + frame[3]) {
        return "HCI Command: (malformed)";
    }
    // Low byte first: 03 0c gives 0x0c03.
    const uint16_t opcode = static_cast<uint16_t>(frame[1] | frame[2] << 8);
    return "HCI Command: " + DescribeOpcode(opcode) + Format(" plen %u", frame[3]) +
           CommandDetails(opcode, frame + COMMAND_HEADER_SIZE, frame[3]);
}

// EventDetails calls this only after a success status, so a failed command that returned little
// more than its status is not reported as malformed.
std::string ReturnDetails(const CommandComplete& complete) {
    LocalVersion version;
    BufferSize buffers;
    BdAddr address;
    switch (complete.opcode) {
        case OP_READ_LOCAL_VERSION:
            if (ParseLocalVersion(complete, &version)) {
                return Format(" HCI 0x%02x rev 0x%04x LMP 0x%02x subver 0x%04x manufacturer %u",
                              version.hciVersion, version.hciRevision, version.lmpVersion,
                              version.lmpSubversion, version.manufacturer);
            }
            break;
        case OP_READ_BUFFER_SIZE:
            if (ParseBufferSize(complete, &buffers)) {
                return Format(" ACL MTU %u x %u, SCO MTU %u x %u", buffers.aclMtu,
                              buffers.aclPackets, buffers.scoMtu, buffers.scoPackets);
            }
            break;
        case OP_READ_BD_ADDR:
            if (ParseBdAddrReturn(complete, &address)) {
                return " address " + ToString(address);
            }
            break;
        default:
            return "";
    }
    return " (malformed)";
}

std::string EventDetails(const Event& event) {
    // The parse targets stand ahead of the switch because C++ does not let a case label jump past
    // their initialisation.
    CommandComplete complete;
    CommandStatus status;
    ConnectionComplete connected;
    ConnectionRequest request;
    DisconnectionComplete disconnected;
    std::vector<BdAddr> found;
    std::vector<CompletedPackets> completed;
    switch (event.code) {
        case EVT_COMMAND_COMPLETE:
            if (ParseCommandComplete(event, &complete)) {
                std::string text = ": " + DescribeOpcode(complete.opcode) +
                                   Format(" ncmd %u", complete.numCommands);
                uint8_t result = 0;
                // When ReturnedStatus gives false the line simply ends after ncmd; that is not
                // treated as malformed.
                if (ReturnedStatus(complete, &result)) {
                    text += " status " + DescribeStatus(result);
                    if (result == STATUS_SUCCESS) {
                        text += ReturnDetails(complete);
                    }
                }
                return text;
            }
            break;
        case EVT_COMMAND_STATUS:
            if (ParseCommandStatus(event, &status)) {
                return ": " + DescribeOpcode(status.opcode) +
                       Format(" ncmd %u status ", status.numCommands) +
                       DescribeStatus(status.status);
            }
            break;
        case EVT_INQUIRY_COMPLETE:
            if (event.length == 1) {
                return ": status " + DescribeStatus(event.parameters[0]);
            }
            break;
        case EVT_INQUIRY_RESULT:
        case EVT_INQUIRY_RESULT_WITH_RSSI:
        case EVT_EXTENDED_INQUIRY_RESULT:
            if (ParseInquiryAddresses(event, &found)) {
                std::string text = ":";
                for (const BdAddr& address : found) {
                    text += " " + ToString(address);
                }
                return text;
            }
            break;
        case EVT_CONNECTION_COMPLETE:
            if (ParseConnectionComplete(event, &connected)) {
                return ": status " + DescribeStatus(connected.status) +
                       Format(" handle %u ", connected.handle) + ToString(connected.peer) +
                       " link " + LinkTypeName(connected.linkType);
            }
            break;
        case EVT_CONNECTION_REQUEST:
            if (ParseConnectionRequest(event, &request)) {
                // Six hex digits cover the 24-bit class of device, and the cast makes the argument
                // the type %x expects.
                return ": " + ToString(request.peer) +
                       Format(" class 0x%06x link ", static_cast<unsigned>(request.classOfDevice)) +
                       LinkTypeName(request.linkType);
            }
            break;
        case EVT_DISCONNECTION_COMPLETE:
            if (ParseDisconnectionComplete(event, &disconnected)) {
                return ": status " + DescribeStatus(disconnected.status) +
                       Format(" handle %u reason ", disconnected.handle) +
                       DescribeStatus(disconnected.reason);
            }
            break;
        case EVT_NUMBER_OF_COMPLETED_PACKETS:
            if (ParseNumberOfCompletedPackets(event, &completed)) {
                std::string text = ":";
                for (const CompletedPackets& entry : completed) {
                    text += Format(" handle %u count %u", entry.handle, entry.count);
                }
                return text;
            }
            break;
        case EVT_LE_META:
            // "LE Meta Event (0x3e) plen 19: LE Connection Complete (0x01)"
            if (event.length >= 1) {
                // Only the subevent code is decoded, so one parameter byte is enough and the rest
                // of the event is not checked.
                return Format(": %s (0x%02x)", LeSubeventName(event.parameters[0]),
                              event.parameters[0]);
            }
            break;
        case EVT_HARDWARE_ERROR:
            if (event.length == 1) {
                return Format(": code 0x%02x", event.parameters[0]);
            }
            break;
        default:
            return "";
    }
    return " (malformed)";
}

std::string DescribeEvent(const uint8_t* frame, std::size_t size) {
    Event event;
    if (!ParseEvent(frame, size, &event)) {
        return "HCI Event: (malformed)";
    }
    return Format("HCI Event: %s (0x%02x) plen %zu", EventName(event.code), event.code,
                  event.length) +
           EventDetails(event);
}

std::string DescribeAcl(const uint8_t* frame, std::size_t size) {
    AclPacket packet;
    if (!ParseAcl(frame, size, &packet)) {
        return "ACL Data: (malformed)";
    }
    // Puts the flags back together as they sit above the handle, boundary in the low two bits and
    // broadcast over it: boundary 2 with broadcast 1 gives 0x06.
    return Format("ACL Data: handle %u flags 0x%02x dlen %zu", packet.handle,
                  packet.boundary | packet.broadcast << 2, packet.length);
}

}  // namespace

std::string DescribePacket(const uint8_t* frame, std::size_t size) {
    // Must come before frame[0] is read; the data pointer of an empty vector may be null.
    if (size == 0) {
        return "(empty packet)";
    }
    switch (frame[0]) {
        case H4_COMMAND.indicator:
            return DescribeCommand(frame, size);
        case H4_EVENT.indicator:
            return DescribeEvent(frame, size);
        case H4_ACL.indicator:
            return DescribeAcl(frame, size);
        case H4_SCO.indicator:
            // SCO frames are not parsed, and the size counts the indicator byte too.
            return Format("SCO Data: %zu bytes", size);
        default:
            return Format("Unknown packet type 0x%02x: %zu bytes", frame[0], size);
    }
}

}  // namespace hci
