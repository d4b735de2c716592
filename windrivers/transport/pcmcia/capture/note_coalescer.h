// Keeps a stream that goes wrong over and over from filling the capture
// with the same note: of the notes of one kind, the first COALESCE_BURST
// are written whole and the ones that follow within COALESCE_WINDOW_MS of
// the first are only counted; once the window has passed, one note says
// how many there were and what they added up to. The next note of that
// kind starts a new window. So a kind writes at most COALESCE_BURST + 1
// notes a window, however hostile the input. The clock is the caller's;
// one thread uses a coalescer. No platform calls.
#ifndef PCMCIA_NOTE_COALESCER_H
#define PCMCIA_NOTE_COALESCER_H

#include <cstdint>

class NoteText;

constexpr uint64_t COALESCE_WINDOW_MS = 1000;
constexpr uint32_t COALESCE_BURST = 8;

enum class NoteKind : uint8_t {
    SkippedBytes,      // a run of bytes that begin no packet
    OverlongHeader,    // the indicator of a header that announces too much
    DroppedPacket,     // a whole packet the host did not get: no handler
    UnrecordedPacket,  // a whole packet the host did not get: no memory for its record
    UnconfiguredDrop,  // bytes discarded before the port was configured
    COUNT,
};

// The notes of one kind that were counted instead of written.
struct HeldNotes {
    NoteKind kind;
    uint32_t count;    // 0: none
    uint64_t amount;   // their bytes, in all
    uint64_t firstMs;  // when the first and the last of them came
    uint64_t lastMs;
};

struct NoteOffer {
    // Notes held back by an earlier window of this kind, which has ended:
    // to be written before this one (held.count is 0 when there are none).
    HeldNotes held;
    // Whether this note is to be written whole; if not, it was counted.
    bool write;
};

class NoteCoalescer {
  public:
    explicit NoteCoalescer(uint64_t windowMs = COALESCE_WINDOW_MS, uint32_t burst = COALESCE_BURST)
        : windowMs_(windowMs), burst_(burst) {}

    // A note of kind, at nowMs, about amount bytes.
    NoteOffer Offer(NoteKind kind, uint64_t nowMs, uint64_t amount);
    // Takes the held notes of one kind whose window has passed by nowMs;
    // false when there are none. Called now and then (after each read), so
    // that a burst that ends is summed up soon, not at the next like it.
    bool TakeEnded(uint64_t nowMs, HeldNotes* held);
    // Takes the held notes of one kind, window passed or not: at the end.
    bool TakeAny(HeldNotes* held);

  private:
    struct Window {
        bool open;
        uint64_t startMs;
        uint32_t written;
        HeldNotes held;
    };
    HeldNotes Close(Window& window);

    uint64_t windowMs_;
    uint32_t burst_;
    Window windows_[static_cast<int>(NoteKind::COUNT)] = {};
};

// "... and 41 more like it in 998 ms, 3120 bytes in all", per kind.
NoteText& AddHeldNotes(NoteText& note, const HeldNotes& held);

#endif  // PCMCIA_NOTE_COALESCER_H
