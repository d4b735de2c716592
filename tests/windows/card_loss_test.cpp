// A card that stops talking, and a card taken out while the port is open:
// the receive thread copes, CloseCommPort returns promptly, and nothing the
// port took is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dll_card_test.h"
#include "h4_frames.h"
#include "library_threads.h"

namespace {

using std::chrono::milliseconds;

constexpr char kLibraryModule[] = "pcmcia_transport.dll";

// How far the card got before it went quiet or was taken out.
enum class Progress {
    NothingSent,
    OnePacket,
    MidPacket,  // one packet, then the first bytes of an ACL packet
};

struct LossCase {
    const char* name;
    Progress progress;
};

const LossCase kLossCases[] = {
    {"BeforeAnyTraffic", Progress::NothingSent},
    {"AfterAPacket", Progress::OnePacket},
    {"InTheMiddleOfAPacket", Progress::MidPacket},
};

void PrintTo(const LossCase& row, std::ostream* out) { *out << row.name; }

std::string CaseName(const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; }

class CardLossTest : public DllCardTest, public ::testing::WithParamInterface<LossCase> {
  protected:
    // Opens a configured port on a new card and brings the card as far as
    // the case says; the library has read all of it when this returns.
    void OpenAndTalk() {
        card = cards->InstallCard();
        handlesBefore = cards->ProcessHandleCount();
        ASSERT_EQ(api.ConfigCommPort(), 1);
        opened = api.OpenCommPort();
        ASSERT_NE(opened, 0);
        if (GetParam().progress == Progress::NothingSent) {
            ASSERT_TRUE(ReceiveThreadSeen()) << "the receive thread never started";
            return;
        }
        cards->Feed(card, ResetComplete(), Delivery::AfterPending);
        ASSERT_TRUE(received::WaitForCount(1, kTrafficLimit));
        if (GetParam().progress == Progress::MidPacket) {
            cards->Feed(card, {0x02, 0x01, 0x20}, Delivery::AfterPending);
            ASSERT_TRUE(Wine().WaitFedTaken(card, kTrafficLimit));
        }
    }

    // Wine learns a new thread's start routine only once that thread has
    // begun to run, which under load can be well after OpenCommPort has
    // returned; until then the thread is not recognisably the library's.
    // Nothing signals that moment, so it is polled for, within a limit.
    bool ReceiveThreadSeen() {
        const auto deadline = std::chrono::steady_clock::now() + kPromptly;
        std::string error;
        for (;;) {
            const int threads = CountThreadsStartedIn(kLibraryModule, &error);
            if (threads != 0 || std::chrono::steady_clock::now() >= deadline) {
                EXPECT_EQ(threads, 1) << error;
                return threads == 1;
            }
            Sleep(1);
        }
    }

    // After the close: no handle, no thread of the library left.
    void ExpectNothingLeft() {
        // The thread's own handles go when it ends: count only after that.
        EXPECT_TRUE(cards->WaitForLibraryThreads(kPromptly)) << "the receive thread still runs";
        EXPECT_EQ(cards->ProcessHandleCount(), handlesBefore);
        EXPECT_TRUE(received::Faults().empty());
    }

    CardFixture::Card card = -1;
    std::size_t handlesBefore = 0;
    int32_t opened = 0;
};

using SilentCardTest = CardLossTest;

TEST_P(SilentCardTest, CloseReturnsPromptlyAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenAndTalk());
    cards->GoSilent(card);
    EXPECT_TRUE(ClosePromptly());
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Progress, SilentCardTest, ::testing::ValuesIn(kLossCases), CaseName);

using EjectedCardTest = CardLossTest;

TEST_P(EjectedCardTest, ReceiveThreadSurvivesAndCloseLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenAndTalk());
    cards->Eject(card);
    // Its pending read has failed by now, and every read after it fails.
    std::string error;
    EXPECT_EQ(CountThreadsStartedIn(kLibraryModule, &error), 1) << error;

    EXPECT_TRUE(ClosePromptly());
    ExpectNothingLeft();

    EXPECT_EQ(api.OpenCommPort(), 0) << "the ejected card opened again";
    EXPECT_EQ(cards->ProcessHandleCount(), handlesBefore);
    EXPECT_EQ(api.CloseCommPort(), 1);
}

INSTANTIATE_TEST_SUITE_P(Progress, EjectedCardTest, ::testing::ValuesIn(kLossCases), CaseName);

}  // namespace
