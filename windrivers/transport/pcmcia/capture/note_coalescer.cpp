/*
 * Keeps one window of state per kind of note and decides whether a note is written or only
 * counted. Offer opens a window and counts into it; TakeEnded and TakeAny hand back counts that no
 * later Offer has collected, and AddHeldNotes puts them into words. Every path that hands counts
 * back goes through Close, so none is reported twice.
 */
#include "note_coalescer.h"

#include "note_text.h"

// The copy is taken before the counts are cleared. The old times may stay, since Offer sets
// firstMs again when count is 0.
HeldNotes NoteCoalescer::Close(Window& window) {
    const HeldNotes held = window.held;
    window.open = false;
    window.held.count = 0;
    window.held.amount = 0;
    return held;
}

NoteOffer NoteCoalescer::Offer(NoteKind kind, uint64_t nowMs, uint64_t amount) {
    Window& window = windows_[static_cast<int>(kind)];
    NoteOffer offer = {};
    offer.held.kind = kind;
    // A clock that went back counts as the window's start.
    if (window.open && nowMs >= window.startMs && nowMs - window.startMs < windowMs_) {
        // Opening the window already counted one note as written, so with a burst of 8 seven more
        // pass here and the ninth is the first held.
        if (window.written < burst_) {
            ++window.written;
            offer.write = true;
            return offer;
        }
        HeldNotes& held = window.held;
        if (held.count == 0) {
            held.firstMs = nowMs;
        }
        ++held.count;
        held.amount += amount;
        held.lastMs = nowMs;
        offer.write = false;
        return offer;
    }
    if (window.open) {
        // The ended window's counts go out with this note; reopening without closing would add
        // them to the new window's.
        offer.held = Close(window);
    }
    window.open = true;
    window.startMs = nowMs;
    window.written = 1;
    window.held.kind = kind;
    offer.write = true;
    return offer;
}

bool NoteCoalescer::TakeEnded(uint64_t nowMs, HeldNotes* held) {
    for (Window& window : windows_) {
        // The earlier-clock test comes first because the unsigned subtraction would wrap. One call
        // takes one kind, so a caller repeats it until false to get them all.
        if (window.open && window.held.count > 0 &&
            (nowMs < window.startMs || nowMs - window.startMs >= windowMs_)) {
            *held = Close(window);
            return true;
        }
    }
    return false;
}

bool NoteCoalescer::TakeAny(HeldNotes* held) {
    for (Window& window : windows_) {
        if (window.open && window.held.count > 0) {
            *held = Close(window);
            return true;
        }
    }
    return false;
}

NoteText& AddHeldNotes(NoteText& note, const HeldNotes& held) {
    switch (held.kind) {
        case NoteKind::SkippedBytes:
            note.Add("skipped bytes that begin no packet ");
            break;
        case NoteKind::OverlongHeader:
            note.Add("skipped the indicator of an overlong header ");
            break;
        case NoteKind::DroppedPacket:
            note.Add("dropped a received packet for want of a handler ");
            break;
        case NoteKind::UnrecordedPacket:
            note.Add("dropped a received packet for want of memory for its record ");
            break;
        case NoteKind::UnconfiguredDrop:
        case NoteKind::COUNT:
            note.Add("discarded received bytes before the port was configured ");
            break;
    }
    note.Add(held.count).Add(held.count == 1 ? " more time" : " more times");
    // The time runs from the first held note to the last, so a single one gives 0 ms.
    note.Add(" in ").Add(held.lastMs - held.firstMs).Add(" ms (counted, not noted one by one)");
    if (held.kind != NoteKind::OverlongHeader) {
        note.Add(": ").Add(held.amount).Add(held.amount == 1 ? " byte" : " bytes").Add(" in all");
    }
    return note;
}
