// Base of the capture's behavioural tests: a lifecycle test with a capture
// file of its own, removed afterwards, and the few steps the capture tests
// share.
#ifndef PCMCIA_TESTS_CAPTURE_FIXTURE_H
#define PCMCIA_TESTS_CAPTURE_FIXTURE_H

#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_switch.h"
#include "lifecycle_test.h"

class CaptureTest : public LifecycleTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // True once a note containing text has reached the file.
    bool WaitForNote(const std::string& text);
    // Feeds bytes and waits until the host has the packet last.
    void FeedAndReceive(CardFixture::Card card, const h4::Bytes& bytes, const h4::Bytes& last);
    int32_t SendAndExpect(const h4::Bytes& frame);

    bool keep = false;
    std::string path;
    std::vector<capture::Frame> expectedFrames;
    std::vector<std::string> expectedNotes;  // each a part of one note, in order
};

// The first note that contains text, or "" when none does.
std::string NoteWith(const std::vector<std::string>& notes, const std::string& text);

#endif  // PCMCIA_TESTS_CAPTURE_FIXTURE_H
