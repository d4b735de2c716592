// The words of the receive thread's notes about bytes that never reached
// the host, with the numbers a reader can check against the bytes
// themselves. No platform calls.
#ifndef PCMCIA_RECEIVE_NOTES_H
#define PCMCIA_RECEIVE_NOTES_H

#include <cstdint>

class NoteText;

// A header whose length field announces more than is accepted: header
// holds headerLength bytes from the indicator on, bodyLength is the header
// after the indicator plus the announced payload, largestBody the most
// accepted of that sum. Worded in payload bytes, as the length field
// counts them:
// "skipped the indicator of an overlong ACL header: it announces a
//  65535-byte payload; at most 4604 are accepted: 02 01 20 ff ff"
NoteText& AddOverlongHeader(NoteText& note, const char* kindName, const uint8_t* header,
                            int32_t headerLength, int32_t bodyLength, int32_t largestBody);

// "discarded 12 received bytes: the port was not configured yet"
NoteText& AddUnconfiguredDrop(NoteText& note, uint32_t count);

#endif  // PCMCIA_RECEIVE_NOTES_H
