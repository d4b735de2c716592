// The bridge's output: one line per event, and with --trace one decoded
// line per frame, in the style of hci-demo's trace. Lines come from the
// client's thread and the transport's receive thread; each is written whole.
#ifndef HCI_BRIDGE_LOG_H
#define HCI_BRIDGE_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>

void EnableFrameTrace(bool enabled);
// "hci-bridge: text"
void LogLine(const std::string& text);
// toCard: '<' (the client's frame to the card), otherwise '>'.
void TraceFrame(bool toCard, const uint8_t* frame, std::size_t size);

#endif  // HCI_BRIDGE_LOG_H
