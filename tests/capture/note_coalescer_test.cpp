// Coalescing repeated notes, on a clock the test sets.
#include "note_coalescer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "note_text.h"

namespace {

// Drives NoteCoalescer with made-up millisecond times, so the edges of a window are exact and no
// test has to sleep. Offer says whether a note is written or only counted, and can hand back the
// summary of a window that is over. TakeEnded and TakeAny give out the remaining summaries, by
// time or at the end, until they return false. Recorder turns these results into words for the
// small cases, and a long random stream then checks that nothing is lost and that the output stays
// bounded.
constexpr uint64_t WINDOW = 1000;

// What a caller of the coalescer writes, as words: "note K@t" for a note
// written whole, "held K xN +A" for a summary, in the order they are due.
class Recorder {
  public:
    void Offer(NoteKind kind, uint64_t now, uint64_t amount) {
        const NoteOffer offer = coalescer_.Offer(kind, now, amount);
        // A summary that comes with an offer belongs to the window before this note, so it goes
        // out first. A count of 0 means there is none.
        if (offer.held.count > 0) {
            Held(offer.held);
        }
        if (offer.write) {
            out_.push_back("note " + Name(kind) + "@" + std::to_string(now));
        }
    }
    void After(uint64_t now) {
        HeldNotes held;
        // Each call yields one summary, and several kinds may have ended by now, so it is repeated
        // until it returns false.
        while (coalescer_.TakeEnded(now, &held)) {
            Held(held);
        }
    }
    void End() {
        HeldNotes held;
        // Unlike After, this also takes what is held in windows that are still open.
        while (coalescer_.TakeAny(&held)) {
            Held(held);
        }
    }
    const std::vector<std::string>& Out() const { return out_; }

  private:
    // Every kind but the first two becomes "O", so a test that mixed two of the others could not
    // tell them apart in the output.
    static std::string Name(NoteKind kind) {
        return kind == NoteKind::SkippedBytes ? "S" : kind == NoteKind::DroppedPacket ? "D" : "O";
    }
    // Only the held notes are counted: "held S x2 +9 5001..5999" is two notes with amounts 4 and
    // 5, the first at 5001 and the last at 5999.
    void Held(const HeldNotes& held) {
        out_.push_back("held " + Name(held.kind) + " x" + std::to_string(held.count) + " +" +
                       std::to_string(held.amount) + " " + std::to_string(held.firstMs) + ".." +
                       std::to_string(held.lastMs));
    }

    // A burst of 1: one note a window is written whole and the rest are held.
    NoteCoalescer coalescer_{WINDOW, 1};
    std::vector<std::string> out_;
};

TEST(NoteCoalescer, TheFirstIsWrittenTheRestOfItsWindowCounted) {
    Recorder r;
    r.Offer(NoteKind::SkippedBytes, 5000, 3);
    r.Offer(NoteKind::SkippedBytes, 5001, 4);
    r.Offer(NoteKind::SkippedBytes, 5999, 5);
    r.After(5999);                             // the window is still open
    // 6000 - 5000 is the full 1000 ms, so this offer both returns the held summary and is written.
    // It holds nothing itself, and End adds no line.
    r.Offer(NoteKind::SkippedBytes, 6000, 6);  // the window has passed
    r.End();
    EXPECT_EQ(r.Out(),
              (std::vector<std::string>{"note S@5000", "held S x2 +9 5001..5999", "note S@6000"}));
}

TEST(NoteCoalescer, ABurstIsWrittenWholeBeforeCounting) {
    NoteCoalescer coalescer(WINDOW, 3);
    std::vector<bool> written;
    for (uint64_t now = 0; now < 5; ++now) {
        written.push_back(coalescer.Offer(NoteKind::SkippedBytes, now, 1).write);
    }
    // With a burst of 3, the notes at 0, 1 and 2 are written and those at 3 and 4 are held, hence
    // the count of 2 below.
    EXPECT_EQ(written, (std::vector<bool>{true, true, true, false, false}));
    HeldNotes held;
    ASSERT_TRUE(coalescer.TakeEnded(WINDOW, &held));
    EXPECT_EQ(held.count, 2u);
    // A new window has a burst of its own.
    EXPECT_TRUE(coalescer.Offer(NoteKind::SkippedBytes, WINDOW + 1, 1).write);
    // The second note is the telling one: it is written only if the burst count began afresh with
    // the new window.
    EXPECT_TRUE(coalescer.Offer(NoteKind::SkippedBytes, WINDOW + 2, 1).write);
}

TEST(NoteCoalescer, KindsHaveWindowsOfTheirOwn) {
    Recorder r;
    r.Offer(NoteKind::SkippedBytes, 0, 1);
    r.Offer(NoteKind::DroppedPacket, 10, 7);
    r.Offer(NoteKind::SkippedBytes, 20, 1);
    r.Offer(NoteKind::DroppedPacket, 30, 7);
    // This kind's only note is written whole, so it never has a summary.
    r.Offer(NoteKind::OverlongHeader, 40, 1);
    r.After(1005);  // the skipped window has ended, the dropped one too
    r.After(1100);
    r.End();
    EXPECT_EQ(r.Out(), (std::vector<std::string>{"note S@0", "note D@10", "note O@40",
                                                 "held S x1 +1 20..20", "held D x1 +7 30..30"}));
}

TEST(NoteCoalescer, ASummaryWaitsForItsWindowUnlessItIsTheEnd) {
    Recorder r;
    r.Offer(NoteKind::SkippedBytes, 100, 1);
    r.Offer(NoteKind::SkippedBytes, 200, 1);
    // The window opened at 100: at 1099 it is 999 ms old and still open, at 1100 it has ended.
    r.After(1099);
    EXPECT_EQ(r.Out().size(), 1u);
    r.After(1100);
    EXPECT_EQ(r.Out().back(), "held S x1 +1 200..200");
    // After a summary the next note is written whole again.
    r.Offer(NoteKind::SkippedBytes, 1101, 1);
    r.Offer(NoteKind::SkippedBytes, 1102, 2);
    // The window opened at 1101 has hardly begun, yet the end must give up its held note or the
    // count would be lost.
    r.End();
    EXPECT_EQ(r.Out(), (std::vector<std::string>{"note S@100", "held S x1 +1 200..200",
                                                 "note S@1101", "held S x1 +2 1102..1102"}));
    r.End();
    EXPECT_EQ(r.Out().size(), 4u) << "nothing held twice";
}

TEST(NoteCoalescer, AClockThatGoesBackStartsANewWindow) {
    Recorder r;
    r.Offer(NoteKind::SkippedBytes, 5000, 1);
    r.Offer(NoteKind::SkippedBytes, 5010, 1);
    // 4000 lies before the window's start at 5000. Were the old window kept, notes could be held
    // until the clock had caught up again.
    r.Offer(NoteKind::SkippedBytes, 4000, 1);
    EXPECT_EQ(r.Out(),
              (std::vector<std::string>{"note S@5000", "held S x1 +1 5010..5010", "note S@4000"}));
}

// A hostile stream: notes of random kinds at random moments. Every note is
// either written or counted in exactly one summary, and no kind writes more
// than two notes a window.
TEST(NoteCoalescer, EveryNoteAccountedForAndTheOutputBounded) {
    // The seed is fixed and the standard fixes this generator's sequence, so a failure repeats.
    std::mt19937 random(18);
    constexpr uint32_t BURST = 3;
    NoteCoalescer coalescer(WINDOW, BURST);
    std::map<int, uint64_t> offered, accounted, offeredBytes, accountedBytes;
    std::map<std::pair<int, uint64_t>, int> writtenPerWindow;  // (kind, window number)
    uint64_t now = 0;
    // Captures now by reference: a summary is charged to the slot in which it comes out, not to
    // the one in which its notes were held.
    const auto account = [&](const HeldNotes& held) {
        accounted[static_cast<int>(held.kind)] += held.count;
        accountedBytes[static_cast<int>(held.kind)] += held.amount;
        ++writtenPerWindow[{static_cast<int>(held.kind), now / WINDOW}];
    };
    for (int n = 0; n < 200000; ++n) {
        // Steps of 0 to 2 ms, about 1 on average, so the stream spans some 200 windows and
        // neighbouring notes often share a time.
        now += random() % 3;
        const auto kind = static_cast<NoteKind>(random() % static_cast<int>(NoteKind::COUNT));
        const uint64_t amount = random() % 100;
        const NoteOffer offer = coalescer.Offer(kind, now, amount);
        if (offer.held.count > 0) {
            account(offer.held);
        }
        offered[static_cast<int>(kind)] += 1;
        offeredBytes[static_cast<int>(kind)] += amount;
        if (offer.write) {
            accounted[static_cast<int>(kind)] += 1;
            accountedBytes[static_cast<int>(kind)] += amount;
            ++writtenPerWindow[{static_cast<int>(kind), now / WINDOW}];
        }
        // Polled only now and then, so that a window's summary can come from Offer as well as from
        // TakeEnded.
        if (n % 50 == 0) {
            HeldNotes held;
            while (coalescer.TakeEnded(now, &held)) {
                account(held);
            }
        }
    }
    HeldNotes held;
    // Without this the notes held in the last open windows would be missing from the comparison.
    while (coalescer.TakeAny(&held)) {
        account(held);
    }
    EXPECT_EQ(offered, accounted);
    EXPECT_EQ(offeredBytes, accountedBytes);
    // A window puts out at most 3 whole notes and 1 summary, so 4 lines; two windows in one slot
    // make the limit 8.
    for (const auto& window : writtenPerWindow) {
        // A window that straddles two of these fixed slots may leave the
        // notes of two windows in one slot.
        EXPECT_LE(window.second, 2 * static_cast<int>(BURST + 1))
            << "kind " << window.first.first << " slot " << window.first.second;
    }
    int written = 0;
    for (const auto& window : writtenPerWindow) {
        written += window.second;
    }
    const auto kinds = static_cast<int>(NoteKind::COUNT);
    // Over the whole run the slots no longer blur the count, so the bound is a plain 4 lines a
    // window. The + 1 covers the unfinished last one: if now were 199500, that is 200 windows and
    // 800 lines a kind.
    EXPECT_LE(written, static_cast<int>(BURST + 1) * (static_cast<int>(now / WINDOW) + 1) * kinds)
        << "over " << now << " ms";
}

TEST(NoteCoalescer, SummariesInWords) {
    struct Case {
        HeldNotes held;
        const char* words;
    };
    // The fields are kind, count, amount, first and last time; the span is their difference, as
    // 2000 - 1002 = 998 ms. The overlong header's words leave its amount out.
    const Case cases[] = {
        {{NoteKind::SkippedBytes, 41, 3120, 1002, 2000},
         "skipped bytes that begin no packet 41 more times in 998 ms (counted, not noted one by "
         "one): 3120 bytes in all"},
        {{NoteKind::OverlongHeader, 1, 1, 7, 7},
         "skipped the indicator of an overlong header 1 more time in 0 ms (counted, not noted one "
         "by one)"},
        {{NoteKind::DroppedPacket, 2, 14, 0, 5},
         "dropped a received packet for want of a handler 2 more times in 5 ms (counted, not noted "
         "one by one): 14 bytes in all"},
        {{NoteKind::UnconfiguredDrop, 3, 1, 0, 900},
         "discarded received bytes before the port was configured 3 more times in 900 ms "
         "(counted, not noted one by one): 1 byte in all"},
    };
    for (const Case& c : cases) {
        NoteText note;
        EXPECT_STREQ(AddHeldNotes(note, c.held).Text(), c.words);
    }
}

}  // namespace
