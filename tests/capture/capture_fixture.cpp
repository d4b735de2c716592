#include "capture_fixture.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "bounded_wait.h"

void CaptureTest::SetUp() {
    LifecycleTest::SetUp();
#if defined(_WIN32)
    // The system keeps a handle open once a process has written its first
    // debugger line, as the library does when a capture cannot start: one
    // written here first keeps the handle counts of the tests comparable.
    OutputDebugStringA("capture tests\n");
#endif
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A run that decodes the captures with other programs names a
    // directory to keep them in.
    const char* keepIn = std::getenv("PCMCIA_TEST_KEEP_CAPTURE");
    keep = keepIn != nullptr && *keepIn != '\0';
    path = keep ? std::string(keepIn) + "/" + name + ".btsnoop" : TemporaryCapturePath(name);
    RemoveCaptureFiles(path);
}

void CaptureTest::TearDown() {
    // Off before the fixture puts the library back, which may open a port
    // of its own.
    ClearCaptureSwitch();
    LifecycleTest::TearDown();
    if (!keep) {
        RemoveCaptureFiles(path);
    }
}

bool CaptureTest::WaitForNote(const std::string& text) {
    return Eventually([&] { return !NoteWith(capture::Notes(capture::Read(path)), text).empty(); });
}

void CaptureTest::FeedAndReceive(CardFixture::Card card, const h4::Bytes& bytes,
                                 const h4::Bytes& last) {
    cards->Feed(card, bytes, Delivery::AfterPending);
    ASSERT_TRUE(inbox::WaitForPacket(last));
    expectedFrames.push_back({false, last});
}

int32_t CaptureTest::SendAndExpect(const h4::Bytes& frame) {
    const int32_t result = Send(frame);
    expectedFrames.push_back({true, frame});
    return result;
}

std::string NoteWith(const std::vector<std::string>& notes, const std::string& text) {
    for (const std::string& note : notes) {
        if (note.find(text) != std::string::npos) {
            return note;
        }
    }
    return "";
}
