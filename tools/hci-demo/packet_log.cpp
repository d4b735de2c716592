/*
 * Counts each packet, prints it to the trace and offers it to the capture, in that order for both
 * directions; the trace gets the steady time and the capture the Unix time.
 */
#include "packet_log.h"

void PacketLog::Sent(const hci::Frame& frame, SteadyTime at, int64_t unixMicroseconds) {
    ++sent_.packets;
    sent_.bytes += frame.size();
    trace_.Packet(Direction::HostToController, frame.data(), frame.size(), at);
    Capture(Direction::HostToController, frame, unixMicroseconds);
}

void PacketLog::Received(const ReceivedPacket& packet) {
    ++received_.packets;
    received_.bytes += packet.frame.size();
    trace_.Packet(Direction::ControllerToHost, packet.frame.data(), packet.frame.size(), packet.at);
    Capture(Direction::ControllerToHost, packet.frame, packet.unixMicroseconds);
}

void PacketLog::Capture(Direction direction, const hci::Frame& frame, int64_t unixMicroseconds) {
    // After one failed write nothing more is captured, but the session runs on and main reports
    // the failure.
    if (capture_ == nullptr || captureFailed_) {
        return;
    }
    if (!capture_->Write(direction, frame.data(), frame.size(), unixMicroseconds)) {
        captureFailed_ = true;
    }
}
