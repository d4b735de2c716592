// What one write to the card can come to, and what each layer makes of it:
// WritePort reports the driver's count as it stands (0 when the write
// failed), SendDataToInt that count capped at the frame's length. One table
// for the tests of both layers.
#ifndef PCMCIA_TESTS_WRITE_OUTCOME_CASES_H
#define PCMCIA_TESTS_WRITE_OUTCOME_CASES_H

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "card_fixture.h"

struct WriteOutcomeCase {
    const char* name;
    std::size_t length;  // of the frame
    uint16_t offset;     // headroom before it in the host's record (SendDataToInt)
    bool scripted;       // needs WriteScripting
    WriteOutcome outcome;
    std::size_t taken;  // leading bytes of the frame the card takes
    uint32_t reported;  // WritePort's result
    int32_t sent;       // SendDataToInt's result
};

inline std::ostream& operator<<(std::ostream& out, const WriteOutcomeCase& row) {
    return out << row.name;
}

constexpr DWORD kTakeAll = 0xFFFFFFFFu;

inline WriteOutcome Outcome(bool pends, DWORD error = ERROR_SUCCESS, DWORD acceptLimit = kTakeAll,
                            DWORD overReport = 0) {
    WriteOutcome outcome;
    outcome.pends = pends;
    outcome.error = error;
    outcome.acceptLimit = acceptLimit;
    outcome.overReport = overReport;
    return outcome;
}

inline const WriteOutcomeCase kWriteOutcomeCases[] = {
    {"whole_at_once", 12, 0, false, {}, 12, 12, 12},
    {"data_after_headroom", 5, 8, false, {}, 5, 5, 5},
    {"largest_frame_odd_headroom", 65535, 3, false, {}, 65535, 65535, 65535},
    {"length_zero", 0, 6, false, {}, 0, 0, 0},
    {"length_zero_pending", 0, 0, true, Outcome(true), 0, 0, 0},
    {"whole_pending", 1500, 0, true, Outcome(true), 1500, 1500, 1500},
    {"failing_at_once", 12, 0, true, Outcome(false, ERROR_GEN_FAILURE), 0, 0, 0},
    {"failing_pending", 12, 2, true, Outcome(true, ERROR_DEVICE_NOT_CONNECTED), 0, 0, 0},
    {"short_at_once", 12, 0, true, Outcome(false, ERROR_SUCCESS, 5), 5, 5, 5},
    {"short_pending", 1500, 1, true, Outcome(true, ERROR_SUCCESS, 100), 100, 100, 100},
    // A driver that reports more than it was given: WritePort passes the
    // count on, SendDataToInt never reports more than the frame.
    {"over_reported_at_once", 12, 0, true, Outcome(false, ERROR_SUCCESS, kTakeAll, 7), 12, 19, 12},
    {"over_reported_pending", 1500, 0, true, Outcome(true, ERROR_SUCCESS, kTakeAll, 1), 1500, 1501,
     1500},
    {"over_reported_near_the_top", 12, 0, true, Outcome(true, ERROR_SUCCESS, kTakeAll, 0xFFFFFFF0u),
     12, 0xFFFFFFFCu, 12},
    // The cap is the frame's length, not what the card took.
    {"short_and_over_reported", 12, 0, true, Outcome(false, ERROR_SUCCESS, 5, 3), 5, 8, 8},
};

#endif  // PCMCIA_TESTS_WRITE_OUTCOME_CASES_H
