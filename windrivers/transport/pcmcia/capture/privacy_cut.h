// The privacy mode, for captures that leave the building: data packets
// (ACL, SCO, ISO) keep their headers and lose their payloads, the record
// still giving the packet's original length; commands and events stay
// whole but for the keys and PIN codes some of them carry, so the capture
// still shows what the host and the controller said to each other. No
// platform calls.
#ifndef PCMCIA_PRIVACY_CUT_H
#define PCMCIA_PRIVACY_CUT_H

#include <cstdint>

class NoteText;

// The setting beside PCMCIA_TRANSPORT_CAPTURE that turns it on.
constexpr char CAPTURE_PRIVACY_VARIABLE[] = "PCMCIA_TRANSPORT_CAPTURE_PRIVACY";

// Whether the setting's value asks for privacy: unset, empty or "0" do
// not; any other value does, so that a value mistyped never sends
// payloads out.
bool PrivacyAsked(const char* value);

// How many of a packet's bytes after its indicator a private record keeps.
uint32_t PrivateRecordLength(uint8_t indicator, uint32_t length);

// Overwrites with zeros the keys and PIN codes that a command or event
// carries (link keys, LE long term keys, PIN codes, out-of-band values),
// so that a private capture holds no secret; the packet keeps its length
// and its other fields. data is the packet after its indicator, as a
// record stores it; length is what the record holds of it.
void MaskSecrets(uint8_t indicator, uint8_t* data, uint32_t length);

// Said at the start of a private capture, so that a reader knows why the
// payloads are missing.
NoteText& AddPrivacyNotice(NoteText& note);

#endif  // PCMCIA_PRIVACY_CUT_H
