// Cuts a host's H4 byte stream into frames for the card: commands (0x01),
// ACL data (0x02), SCO data (0x03) and ISO data (0x05), each whole, in
// order. A byte that begins no frame, or a frame longer than one transport
// record can carry, stops the cutter for good with a message naming the
// byte offset in the stream and the value: a stream out of step is reported,
// never resynchronised.
#ifndef HCI_BRIDGE_H4_FRAME_CUTTER_H
#define HCI_BRIDGE_H4_FRAME_CUTTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The largest frame a PacketBuffer carries: its length field is 16 bits.
constexpr std::size_t MAX_BRIDGED_FRAME = 0xffff;

class H4FrameCutter {
  public:
    // Called once per complete frame, indicator first; false stops the
    // cutter (the consumer reports why).
    using FrameSink = std::function<bool(const uint8_t* frame, std::size_t size)>;

    // Takes the next bytes of the stream. False once the stream is bad (see
    // Error()) or the sink refused a frame; nothing is taken after that.
    bool Feed(const uint8_t* bytes, std::size_t count, const FrameSink& sink);

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Bytes of an unfinished frame held for the next Feed.
    std::size_t Pending() const { return held_.size(); }

  private:
    bool Fail(const std::string& why);

    std::vector<uint8_t> held_;
    uint64_t consumed_ = 0;  // stream offset of held_[0]
    bool failed_ = false;
    std::string error_;
};

#endif  // HCI_BRIDGE_H4_FRAME_CUTTER_H
