// The names of opcodes, events and error codes, one table each.
#include <cstdio>

#include "hci_codec.h"

namespace hci {

namespace {

// One row of the opcode table. It is separate from CodeNameRow because an opcode needs 16 bits
// where events, subevents and errors need eight.
struct OpcodeNameRow {
    // The whole opcode in host order, with the group (OGF) in the top six bits and the command
    // (OCF) in the low ten.
    uint16_t opcode;
    // A string literal, so OpcodeName can hand the pointer out without copying and nobody has to
    // free it.
    const char* name;
};

// OGF and OCF as btmon prints them, for the rows without a constant.
constexpr uint16_t Op(uint16_t ogf, uint16_t ocf) { return static_cast<uint16_t>(ogf << 10 | ocf); }
// Group numbers for the first argument of Op, which shifts them above the ten command bits:
// CONTROLLER with 0x0005 gives 0x0c05, and LE with 0x004e gives 0x204e.
constexpr uint16_t LINK_CONTROL = 0x01, LINK_POLICY = 0x02, CONTROLLER = 0x03, INFORMATIONAL = 0x04,
                   STATUS = 0x05, LE = 0x08;

// Searched from the top by OpcodeName, so the rows need no particular order, but if an opcode were
// listed twice only the first name would be seen. DescribeOpcode formats these names into 80
// bytes; the longest here has 48 characters and its suffix 14, so a much longer name would be cut.
constexpr OpcodeNameRow OPCODE_NAMES[] = {
    {OP_INQUIRY, "Inquiry"},
    {OP_INQUIRY_CANCEL, "Inquiry Cancel"},
    {OP_CREATE_CONNECTION, "Create Connection"},
    {OP_DISCONNECT, "Disconnect"},
    {OP_ACCEPT_CONNECTION_REQUEST, "Accept Connection Request"},
    {OP_REJECT_CONNECTION_REQUEST, "Reject Connection Request"},
    {OP_SET_EVENT_MASK, "Set Event Mask"},
    {OP_RESET, "Reset"},
    {OP_WRITE_LOCAL_NAME, "Write Local Name"},
    {OP_READ_LOCAL_NAME, "Read Local Name"},
    {OP_WRITE_SCAN_ENABLE, "Write Scan Enable"},
    {OP_READ_CLASS_OF_DEVICE, "Read Class of Device"},
    {OP_WRITE_CLASS_OF_DEVICE, "Write Class of Device"},
    {OP_READ_LOCAL_VERSION, "Read Local Version Information"},
    {OP_READ_LOCAL_COMMANDS, "Read Local Supported Commands"},
    {OP_READ_LOCAL_FEATURES, "Read Local Supported Features"},
    {OP_READ_BUFFER_SIZE, "Read Buffer Size"},
    {OP_READ_BD_ADDR, "Read BD ADDR"},
    {Op(LINK_CONTROL, 0x001b), "Read Remote Supported Features"},
    {Op(LINK_CONTROL, 0x001d), "Read Remote Version Information"},
    {Op(LINK_POLICY, 0x000d), "Write Link Policy Settings"},
    {Op(LINK_POLICY, 0x000f), "Write Default Link Policy Settings"},
    {Op(CONTROLLER, 0x0005), "Set Event Filter"},
    {Op(CONTROLLER, 0x0018), "Write Page Timeout"},
    {Op(CONTROLLER, 0x0031), "Set Controller To Host Flow Control"},
    {Op(CONTROLLER, 0x0033), "Host Buffer Size"},
    {Op(CONTROLLER, 0x0035), "Host Number of Completed Packets"},
    {Op(CONTROLLER, 0x0045), "Write Inquiry Mode"},
    {Op(CONTROLLER, 0x0052), "Write Extended Inquiry Response"},
    {Op(CONTROLLER, 0x0056), "Write Simple Pairing Mode"},
    {Op(CONTROLLER, 0x0063), "Set Event Mask Page 2"},
    {Op(CONTROLLER, 0x006d), "Write LE Host Supported"},
    {Op(CONTROLLER, 0x007c), "Read Authenticated Payload Timeout"},
    {Op(CONTROLLER, 0x007d), "Write Authenticated Payload Timeout"},
    {Op(INFORMATIONAL, 0x0004), "Read Local Extended Features"},
    {Op(STATUS, 0x0005), "Read RSSI"},
    {Op(LE, 0x0001), "LE Set Event Mask"},
    {Op(LE, 0x0002), "LE Read Buffer Size"},
    {Op(LE, 0x0003), "LE Read Local Supported Features"},
    {Op(LE, 0x0005), "LE Set Random Address"},
    {Op(LE, 0x0006), "LE Set Advertising Parameters"},
    {Op(LE, 0x0007), "LE Read Advertising Channel TX Power"},
    {Op(LE, 0x0008), "LE Set Advertising Data"},
    {Op(LE, 0x0009), "LE Set Scan Response Data"},
    {Op(LE, 0x000a), "LE Set Advertise Enable"},
    {Op(LE, 0x000b), "LE Set Scan Parameters"},
    {Op(LE, 0x000c), "LE Set Scan Enable"},
    {Op(LE, 0x000d), "LE Create Connection"},
    {Op(LE, 0x000e), "LE Create Connection Cancel"},
    {Op(LE, 0x000f), "LE Read Accept List Size"},
    {Op(LE, 0x0010), "LE Clear Accept List"},
    {Op(LE, 0x0011), "LE Add Device To Accept List"},
    {Op(LE, 0x0012), "LE Remove Device From Accept List"},
    {Op(LE, 0x0013), "LE Connection Update"},
    {Op(LE, 0x0014), "LE Set Host Channel Classification"},
    {Op(LE, 0x0015), "LE Read Channel Map"},
    {Op(LE, 0x0016), "LE Read Remote Used Features"},
    {Op(LE, 0x0017), "LE Encrypt"},
    {Op(LE, 0x0018), "LE Rand"},
    {Op(LE, 0x0019), "LE Start Encryption"},
    {Op(LE, 0x001a), "LE Long Term Key Request Reply"},
    {Op(LE, 0x001b), "LE Long Term Key Request Neg Reply"},
    {Op(LE, 0x001c), "LE Read Supported States"},
    {Op(LE, 0x001d), "LE Receiver Test"},
    {Op(LE, 0x001e), "LE Transmitter Test"},
    {Op(LE, 0x001f), "LE Test End"},
    {Op(LE, 0x0020), "LE Remote Connection Parameter Request Reply"},
    {Op(LE, 0x0021), "LE Remote Connection Parameter Request Neg Reply"},
    {Op(LE, 0x0022), "LE Set Data Length"},
    {Op(LE, 0x0023), "LE Read Suggested Default Data Length"},
    {Op(LE, 0x0024), "LE Write Suggested Default Data Length"},
    {Op(LE, 0x0025), "LE Read Local P-256 Public Key"},
    {Op(LE, 0x0026), "LE Generate DHKey"},
    {Op(LE, 0x0027), "LE Add Device To Resolving List"},
    {Op(LE, 0x0028), "LE Remove Device From Resolving List"},
    {Op(LE, 0x0029), "LE Clear Resolving List"},
    {Op(LE, 0x002a), "LE Read Resolving List Size"},
    {Op(LE, 0x002b), "LE Read Peer Resolvable Address"},
    {Op(LE, 0x002c), "LE Read Local Resolvable Address"},
    {Op(LE, 0x002d), "LE Set Address Resolution Enable"},
    {Op(LE, 0x002e), "LE Set Resolvable Private Address Timeout"},
    {Op(LE, 0x002f), "LE Read Maximum Data Length"},
    {Op(LE, 0x0030), "LE Read PHY"},
    {Op(LE, 0x0031), "LE Set Default PHY"},
    {Op(LE, 0x0032), "LE Set PHY"},
    {Op(LE, 0x0035), "LE Set Advertising Set Random Address"},
    {Op(LE, 0x0036), "LE Set Extended Advertising Parameters"},
    {Op(LE, 0x0037), "LE Set Extended Advertising Data"},
    {Op(LE, 0x0038), "LE Set Extended Scan Response Data"},
    {Op(LE, 0x0039), "LE Set Extended Advertising Enable"},
    {Op(LE, 0x003a), "LE Read Maximum Advertising Data Length"},
    {Op(LE, 0x003b), "LE Read Number of Supported Advertising Sets"},
    {Op(LE, 0x003c), "LE Remove Advertising Set"},
    {Op(LE, 0x003d), "LE Clear Advertising Sets"},
    {Op(LE, 0x0041), "LE Set Extended Scan Parameters"},
    {Op(LE, 0x0042), "LE Set Extended Scan Enable"},
    {Op(LE, 0x0043), "LE Extended Create Connection"},
    {Op(LE, 0x004b), "LE Read Transmit Power"},
    {Op(LE, 0x004e), "LE Set Privacy Mode"},
};

// A row shared by the event, subevent and error tables, which lets FindName serve all three.
struct CodeNameRow {
    // Has a meaning only within its own table: 0x08 is "Encryption Change" as an event, "LE Read
    // Local P-256 Public Key Complete" as a subevent and "Connection Timeout" as an error. The
    // tables therefore cannot be merged.
    uint8_t code;
    const char* name;
};

// Names for the code of an event packet. EventDetails decodes the parameters of only some of
// these, so a row here is enough to have an event named, and its line then ends after plen.
constexpr CodeNameRow EVENT_NAMES[] = {
    {EVT_INQUIRY_COMPLETE, "Inquiry Complete"},
    {EVT_INQUIRY_RESULT, "Inquiry Result"},
    {EVT_CONNECTION_COMPLETE, "Connect Complete"},
    {EVT_CONNECTION_REQUEST, "Connect Request"},
    {EVT_DISCONNECTION_COMPLETE, "Disconnect Complete"},
    {0x06, "Auth Complete"},
    {0x07, "Remote Name Req Complete"},
    {0x08, "Encryption Change"},
    {0x0b, "Read Remote Supported Features"},
    {0x0c, "Read Remote Version Complete"},
    {EVT_COMMAND_COMPLETE, "Command Complete"},
    {EVT_COMMAND_STATUS, "Command Status"},
    {EVT_HARDWARE_ERROR, "Hardware Error"},
    {0x12, "Role Change"},
    {EVT_NUMBER_OF_COMPLETED_PACKETS, "Number of Completed Packets"},
    {0x14, "Mode Change"},
    {0x17, "Link Key Request"},
    {0x1a, "Data Buffer Overflow"},
    {0x1b, "Max Slots Change"},
    {0x20, "Page Scan Repetition Mode Change"},
    {EVT_INQUIRY_RESULT_WITH_RSSI, "Inquiry Result with RSSI"},
    {0x23, "Read Remote Extended Features"},
    {EVT_EXTENDED_INQUIRY_RESULT, "Extended Inquiry Result"},
    {0x30, "Encryption Key Refresh Complete"},
    {EVT_LE_META, "LE Meta Event"},
    {0x57, "Authenticated Payload Timeout Expired"},
};

// The first parameter of an LE Meta Event.
constexpr CodeNameRow LE_SUBEVENT_NAMES[] = {
    {0x01, "LE Connection Complete"},
    {0x02, "LE Advertising Report"},
    {0x03, "LE Connection Update Complete"},
    {0x04, "LE Read Remote Used Features"},
    {0x05, "LE Long Term Key Request"},
    {0x06, "LE Remote Connection Parameter Request"},
    {0x07, "LE Data Length Change"},
    {0x08, "LE Read Local P-256 Public Key Complete"},
    {0x09, "LE Generate DHKey Complete"},
    {0x0a, "LE Enhanced Connection Complete"},
    {0x0b, "LE Direct Advertising Report"},
    {0x0c, "LE PHY Update Complete"},
    {0x0d, "LE Extended Advertising Report"},
    {0x0e, "LE Periodic Advertising Sync Established"},
    {0x0f, "LE Periodic Advertising Report"},
    {0x10, "LE Periodic Advertising Sync Lost"},
    {0x11, "LE Scan Timeout"},
    {0x12, "LE Advertising Set Terminated"},
    {0x13, "LE Scan Request Received"},
    {0x14, "LE Channel Selection Algorithm"},
};

// Serves both command statuses and disconnection reasons, since DescribeStatus is used for either.
// The list has gaps, and a code without a row, such as 0x17, prints as "Unknown (0x17)". The
// longest name has 49 characters, which with the seven of the suffix stays within the 80 bytes in
// DescribeStatus.
constexpr CodeNameRow ERROR_NAMES[] = {
    {0x00, "Success"},
    {0x01, "Unknown HCI Command"},
    {0x02, "Unknown Connection Identifier"},
    {0x03, "Hardware Failure"},
    {0x04, "Page Timeout"},
    {0x05, "Authentication Failure"},
    {0x06, "PIN or Key Missing"},
    {0x07, "Memory Capacity Exceeded"},
    {0x08, "Connection Timeout"},
    {0x09, "Connection Limit Exceeded"},
    {0x0a, "Synchronous Connection Limit to a Device Exceeded"},
    {0x0b, "ACL Connection Already Exists"},
    {0x0c, "Command Disallowed"},
    {0x0d, "Connection Rejected due to Limited Resources"},
    {0x0e, "Connection Rejected due to Security Reasons"},
    {0x0f, "Connection Rejected due to Unacceptable BD_ADDR"},
    {0x10, "Connection Accept Timeout Exceeded"},
    {0x11, "Unsupported Feature or Parameter Value"},
    {0x12, "Invalid HCI Command Parameters"},
    {0x13, "Remote User Terminated Connection"},
    {0x14, "Remote Device Terminated due to Low Resources"},
    {0x15, "Remote Device Terminated due to Power Off"},
    {0x16, "Connection Terminated By Local Host"},
    {0x1a, "Unsupported Remote Feature"},
    {0x1f, "Unspecified Error"},
    {0x22, "LMP Response Timeout"},
    {0x28, "Instant Passed"},
    {0x3e, "Connection Failed to be Established"},
};

// Linear search by value, not by index, because the tables have gaps. The count is in rows, not
// bytes, and must belong to the table passed, as a bare pointer does not carry its length.
const char* FindName(const CodeNameRow* rows, std::size_t count, uint8_t code) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].code == code) {
            return rows[i].name;
        }
    }
    // A real string rather than null, so that callers can pass the result straight to %s.
    return "Unknown";
}

}  // namespace

// The same search as FindName, written out for the wider row type. It compares the full 16 bits,
// so the group and the command must both match.
const char* OpcodeName(uint16_t opcode) {
    for (const OpcodeNameRow& row : OPCODE_NAMES) {
        if (row.opcode == opcode) {
            return row.name;
        }
    }
    // Also the answer for vendor commands, which have no rows: DescribeOpcode turns 0xfc01 into
    // "Unknown (0x3f|0x0001)", so the number can still be looked up.
    return "Unknown";
}

const char* EventName(uint8_t code) {
    // The division turns the size in bytes into a number of rows, so a row added to the table is
    // counted by itself. It works only on the array, not on a pointer to it.
    return FindName(EVENT_NAMES, sizeof EVENT_NAMES / sizeof EVENT_NAMES[0], code);
}

// Takes the first parameter byte of an LE Meta Event, not the event code, which is the same 0x3e
// for all of them.
const char* LeSubeventName(uint8_t code) {
    return FindName(LE_SUBEVENT_NAMES, sizeof LE_SUBEVENT_NAMES / sizeof LE_SUBEVENT_NAMES[0],
                    code);
}

// Gives the name alone; DescribeStatus adds the number, without which two unlisted codes would
// look alike.
const char* ErrorName(uint8_t code) {
    return FindName(ERROR_NAMES, sizeof ERROR_NAMES / sizeof ERROR_NAMES[0], code);
}

// Writes the name and then the group and command parts of the opcode: 0x0c03 has 0x0c03 >> 10 = 3
// and 0x0c03 & 0x03ff = 3, giving "Reset (0x03|0x0003)".
std::string DescribeOpcode(uint16_t opcode) {
    char text[80];
    // The size limit makes snprintf cut a long text and still end it with a null, which the
    // conversion to std::string relies on.
    std::snprintf(text, sizeof text, "%s (0x%02x|0x%04x)", OpcodeName(opcode), opcode >> 10,
                  opcode & 0x03ff);
    // The return type makes a std::string from the buffer here, so the caller gets its own copy
    // and not a pointer into this stack frame.
    return text;
}

// The status counterpart of DescribeOpcode: 0x0c becomes "Command Disallowed (0x0c)". The number
// is printed even for known codes, so the line can be matched against a raw dump.
std::string DescribeStatus(uint8_t status) {
    char text[80];
    std::snprintf(text, sizeof text, "%s (0x%02x)", ErrorName(status), status);
    return text;
}

}  // namespace hci
