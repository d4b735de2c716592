// The names of opcodes, events and error codes, one table each.
#include <cstdio>

#include "hci_codec.h"

namespace hci {

namespace {

struct OpcodeNameRow {
    uint16_t opcode;
    const char* name;
};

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
};

struct CodeNameRow {
    uint8_t code;
    const char* name;
};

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
    {0x3e, "LE Meta Event"},
};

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

const char* FindName(const CodeNameRow* rows, std::size_t count, uint8_t code) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].code == code) {
            return rows[i].name;
        }
    }
    return "Unknown";
}

}  // namespace

const char* OpcodeName(uint16_t opcode) {
    for (const OpcodeNameRow& row : OPCODE_NAMES) {
        if (row.opcode == opcode) {
            return row.name;
        }
    }
    return "Unknown";
}

const char* EventName(uint8_t code) {
    return FindName(EVENT_NAMES, sizeof EVENT_NAMES / sizeof EVENT_NAMES[0], code);
}

const char* ErrorName(uint8_t code) {
    return FindName(ERROR_NAMES, sizeof ERROR_NAMES / sizeof ERROR_NAMES[0], code);
}

std::string DescribeOpcode(uint16_t opcode) {
    char text[80];
    std::snprintf(text, sizeof text, "%s (0x%02x|0x%04x)", OpcodeName(opcode), opcode >> 10,
                  opcode & 0x03ff);
    return text;
}

std::string DescribeStatus(uint8_t status) {
    char text[80];
    std::snprintf(text, sizeof text, "%s (0x%02x)", ErrorName(status), status);
    return text;
}

}  // namespace hci
