#include "receive_notes.h"

#include <cstddef>

#include "note_text.h"

namespace {

// Header bytes shown: every header the receiver knows fits.
constexpr std::size_t HEADER_BYTES_SHOWN = 8;

}  // namespace

NoteText& AddOverlongHeader(NoteText& note, const char* kindName, const uint8_t* header,
                            int32_t headerLength, int32_t bodyLength, int32_t largestBody) {
    // The body counts the header after the indicator, the length field not.
    const int32_t headerAfterIndicator = headerLength - 1;
    note.Add("skipped the indicator of an overlong ").Add(kindName).Add(" header: it announces a ");
    note.AddSigned(bodyLength - headerAfterIndicator).Add("-byte payload; at most ");
    note.AddSigned(largestBody - headerAfterIndicator).Add(" are accepted: ");
    return note.AddHex(header, static_cast<std::size_t>(headerLength), HEADER_BYTES_SHOWN);
}

NoteText& AddUnconfiguredDrop(NoteText& note, uint32_t count) {
    note.Add("discarded ").Add(count).Add(count == 1 ? " received byte" : " received bytes");
    return note.Add(": the port was not configured yet");
}
