// One readable line for any H4 packet, in the manner of btmon: kind, name,
// the fields that matter and the status, e.g.
//   HCI Event: Command Complete (0x0e) plen 4: Reset (0x03|0x0003) ncmd 1 status Success (0x00)
#ifndef HCI_DESCRIBE_H
#define HCI_DESCRIBE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hci {

std::string DescribePacket(const uint8_t* frame, std::size_t size);
inline std::string DescribePacket(const std::vector<uint8_t>& frame) {
    return DescribePacket(frame.data(), frame.size());
}

}  // namespace hci

#endif  // HCI_DESCRIBE_H
