// HCI packets as they travel over H4: building the commands and ACL frames a
// host sends, and taking apart the events and ACL frames a controller sends.
// Every frame here starts with its H4 indicator. Decoders never trust a
// length they were given: a short or inconsistent packet decodes to false.
#ifndef HCI_CODEC_H
#define HCI_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "h4_frame.h"

namespace hci {

// Opcodes as (OGF << 10) | OCF.
enum Opcode : uint16_t {
    OP_INQUIRY = 0x0401,
    OP_INQUIRY_CANCEL = 0x0402,
    OP_CREATE_CONNECTION = 0x0405,
    OP_DISCONNECT = 0x0406,
    OP_ACCEPT_CONNECTION_REQUEST = 0x0409,
    OP_REJECT_CONNECTION_REQUEST = 0x040a,
    OP_SET_EVENT_MASK = 0x0c01,
    OP_RESET = 0x0c03,
    OP_WRITE_LOCAL_NAME = 0x0c13,
    OP_READ_LOCAL_NAME = 0x0c14,
    OP_WRITE_SCAN_ENABLE = 0x0c1a,
    OP_READ_CLASS_OF_DEVICE = 0x0c23,
    OP_WRITE_CLASS_OF_DEVICE = 0x0c24,
    OP_READ_LOCAL_VERSION = 0x1001,
    OP_READ_LOCAL_COMMANDS = 0x1002,
    OP_READ_LOCAL_FEATURES = 0x1003,
    OP_READ_BUFFER_SIZE = 0x1005,
    OP_READ_BD_ADDR = 0x1009,
};

enum EventCode : uint8_t {
    EVT_INQUIRY_COMPLETE = 0x01,
    EVT_INQUIRY_RESULT = 0x02,
    EVT_CONNECTION_COMPLETE = 0x03,
    EVT_CONNECTION_REQUEST = 0x04,
    EVT_DISCONNECTION_COMPLETE = 0x05,
    EVT_COMMAND_COMPLETE = 0x0e,
    EVT_COMMAND_STATUS = 0x0f,
    EVT_HARDWARE_ERROR = 0x10,
    EVT_NUMBER_OF_COMPLETED_PACKETS = 0x13,
    EVT_INQUIRY_RESULT_WITH_RSSI = 0x22,
    EVT_EXTENDED_INQUIRY_RESULT = 0x2f,
    EVT_LE_META = 0x3e,
};

// Status and reason codes the session looks at.
enum ErrorCode : uint8_t {
    STATUS_SUCCESS = 0x00,
    REASON_REMOTE_USER_TERMINATED = 0x13,
};

// ACL packet boundary flags (bits 12-13 of the handle word).
enum AclBoundary : uint8_t {
    ACL_FIRST_NON_FLUSHABLE = 0x0,
    ACL_CONTINUING = 0x1,
    ACL_FIRST_FLUSHABLE = 0x2,
};

constexpr std::size_t COMMAND_HEADER_SIZE = H4_COMMAND.FrameHeaderSize();
constexpr std::size_t EVENT_HEADER_SIZE = H4_EVENT.FrameHeaderSize();
constexpr std::size_t ACL_HEADER_SIZE = H4_ACL.FrameHeaderSize();
constexpr uint16_t MAX_ACL_HANDLE = 0x0eff;

struct BdAddr {
    // Little-endian, as on the wire: bytes[5] is the most significant.
    std::array<uint8_t, 6> bytes{};

    bool operator==(const BdAddr& other) const { return bytes == other.bytes; }
    bool operator!=(const BdAddr& other) const { return bytes != other.bytes; }
};

// "00:01:AA:01:00:42", most significant byte first, as people write them.
std::string ToString(const BdAddr& address);
bool ParseBdAddr(const std::string& text, BdAddr* address);

// Building what a host sends.
Frame Command(uint16_t opcode, const std::vector<uint8_t>& parameters = {});
Frame InquiryCommand(uint8_t lengthIn1280ms, uint8_t maxResponses);
Frame CreateConnectionCommand(const BdAddr& peer);
Frame AcceptConnectionCommand(const BdAddr& peer);
Frame DisconnectCommand(uint16_t handle, uint8_t reason);
Frame WriteScanEnableCommand(uint8_t scanEnable);
Frame AclFrame(uint16_t handle, uint8_t boundary, const uint8_t* payload, std::size_t length);

// Taking apart what a controller sends. Each Parse* returns false unless the
// frame is exactly one well-formed packet of that kind.
struct Event {
    uint8_t code = 0;
    const uint8_t* parameters = nullptr;
    std::size_t length = 0;
};
bool ParseEvent(const uint8_t* frame, std::size_t size, Event* event);

struct CommandComplete {
    uint8_t numCommands = 0;
    uint16_t opcode = 0;
    const uint8_t* returned = nullptr;  // return parameters, status first
    std::size_t returnedLength = 0;
};
bool ParseCommandComplete(const Event& event, CommandComplete* complete);

struct CommandStatus {
    uint8_t status = 0;
    uint8_t numCommands = 0;
    uint16_t opcode = 0;
};
bool ParseCommandStatus(const Event& event, CommandStatus* status);

struct ConnectionComplete {
    uint8_t status = 0;
    uint16_t handle = 0;
    BdAddr peer;
    uint8_t linkType = 0;
    uint8_t encryption = 0;
};
bool ParseConnectionComplete(const Event& event, ConnectionComplete* complete);

struct ConnectionRequest {
    BdAddr peer;
    uint32_t classOfDevice = 0;
    uint8_t linkType = 0;
};
bool ParseConnectionRequest(const Event& event, ConnectionRequest* request);

struct DisconnectionComplete {
    uint8_t status = 0;
    uint16_t handle = 0;
    uint8_t reason = 0;
};
bool ParseDisconnectionComplete(const Event& event, DisconnectionComplete* complete);

// Every address in an Inquiry Result, Inquiry Result with RSSI or Extended
// Inquiry Result event.
bool ParseInquiryAddresses(const Event& event, std::vector<BdAddr>* addresses);

struct CompletedPackets {
    uint16_t handle = 0;
    uint16_t count = 0;
};
bool ParseNumberOfCompletedPackets(const Event& event, std::vector<CompletedPackets>* entries);

struct AclPacket {
    uint16_t handle = 0;
    uint8_t boundary = 0;
    uint8_t broadcast = 0;
    const uint8_t* payload = nullptr;
    std::size_t length = 0;
};
bool ParseAcl(const uint8_t* frame, std::size_t size, AclPacket* packet);

// Return parameters of the commands the session reads.
struct LocalVersion {
    uint8_t hciVersion = 0;
    uint16_t hciRevision = 0;
    uint8_t lmpVersion = 0;
    uint16_t manufacturer = 0;
    uint16_t lmpSubversion = 0;
};
bool ParseLocalVersion(const CommandComplete& complete, LocalVersion* version);

struct BufferSize {
    uint16_t aclMtu = 0;
    uint8_t scoMtu = 0;
    uint16_t aclPackets = 0;
    uint16_t scoPackets = 0;
};
bool ParseBufferSize(const CommandComplete& complete, BufferSize* size);

bool ParseBdAddrReturn(const CommandComplete& complete, BdAddr* address);

// The status byte that every command's return parameters start with; false
// for a Command Complete that carries none.
bool ReturnedStatus(const CommandComplete& complete, uint8_t* status);

// Names, as the Bluetooth Core documents name them; "Unknown" for codes
// not in the tables.
const char* OpcodeName(uint16_t opcode);
const char* EventName(uint8_t code);
// The name of an LE Meta Event's subevent, "Unknown" for one not listed.
const char* LeSubeventName(uint8_t code);
const char* ErrorName(uint8_t code);

// "Reset (0x03|0x0003)": name with OGF and OCF, as btmon prints them.
std::string DescribeOpcode(uint16_t opcode);
// "Success (0x00)".
std::string DescribeStatus(uint8_t status);

}  // namespace hci

#endif  // HCI_CODEC_H
