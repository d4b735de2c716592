// The receive thread keeps the library loaded for as long as it runs: a
// host may unload the library as soon as CloseCommPort returns, while the
// thread is still on its way out through the library's code.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "channel_test.h"

namespace {

std::vector<standin::CallRecord> OnThread(const std::vector<standin::CallRecord>& calls,
                                          std::thread::id thread) {
    std::vector<standin::CallRecord> on;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(on),
                 [thread](const standin::CallRecord& call) { return call.thread == thread; });
    return on;
}

TEST_F(ChannelTest, ReceiveThreadHoldsTheLibraryUntilItsLastAct) {
    InstallCard();
    standin::StartRecording();
    OpenPort();
    ASSERT_TRUE(WaitForReadWaits(1));
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u) << "held while the thread runs";
    const HANDLE threadDone = transportState.rcvThreadDone;

    CloseWithinLimit();
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    standin::StopRecording();
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u) << "released when the thread ends";

    // The reference is taken by the opener before the thread starts and is
    // the thread's argument; the thread's last two acts are the end signal
    // and the release that ends it.
    const std::vector<standin::CallRecord> calls = standin::RecordedCalls();
    const auto taken = std::find_if(calls.begin(), calls.end(), [](const standin::CallRecord& c) {
        return c.service == standin::Service::GetModuleHandleExA;
    });
    const auto started = std::find_if(calls.begin(), calls.end(), [](const standin::CallRecord& c) {
        return c.service == standin::Service::CreateThread;
    });
    ASSERT_NE(taken, calls.end());
    ASSERT_NE(started, calls.end());
    EXPECT_LT(taken - calls.begin(), started - calls.begin());
    EXPECT_TRUE(taken->succeeded);
    EXPECT_NE(taken->flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, 0u);
    EXPECT_EQ(taken->flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, 0u);
    EXPECT_EQ(started->parameter, static_cast<void*>(taken->module));

    const auto read = std::find_if(calls.begin(), calls.end(), [](const standin::CallRecord& c) {
        return c.service == standin::Service::ReadFile;
    });
    ASSERT_NE(read, calls.end());
    const std::vector<standin::CallRecord> onReceiver = OnThread(calls, read->thread);
    ASSERT_GE(onReceiver.size(), 2u);
    const standin::CallRecord& signal = onReceiver[onReceiver.size() - 2];
    const standin::CallRecord& release = onReceiver.back();
    EXPECT_EQ(signal.service, standin::Service::SetEvent);
    EXPECT_EQ(signal.handle, threadDone);
    EXPECT_EQ(release.service, standin::Service::FreeLibraryAndExitThread);
    EXPECT_EQ(release.module, taken->module);
}

// Ports opened and closed one after another each take one reference and
// give it back; none accumulates.
TEST_F(ChannelTest, EveryPortGivesItsReferenceBack) {
    InstallCard();
    for (int cycle = 0; cycle < 3; ++cycle) {
        OpenPort();
        ASSERT_TRUE(WaitForReadWaits(static_cast<std::uint64_t>(cycle + 1)));
        EXPECT_EQ(standin::ModuleReferenceCount(), 1u) << "cycle " << cycle;
        CloseWithinLimit();
        ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
        EXPECT_EQ(standin::ModuleReferenceCount(), 0u) << "cycle " << cycle;
    }
}

// An open that cannot start the thread, or cannot take the reference for
// it, fails and holds no reference.
struct NoThreadRow {
    const char* name;
    standin::Service failing;
};

std::ostream& operator<<(std::ostream& out, const NoThreadRow& row) { return out << row.name; }

class NoThreadTest : public ChannelTest, public ::testing::WithParamInterface<NoThreadRow> {};

TEST_P(NoThreadTest, OpenFailsAndHoldsNoReference) {
    InstallCard();
    standin::FailNthCall(GetParam().failing, 1);
    EXPECT_EQ(OpenCommPort(), 0);
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
    EXPECT_EQ(standin::RunningThreadCount(), 0u);
    // Nothing else was left either (the fixture checks handles and heap);
    // the next open works.
    OpenPort();
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);
}

const NoThreadRow kNoThreadRows[] = {
    {"reference_not_taken", standin::Service::GetModuleHandleExA},
    {"thread_not_created", standin::Service::CreateThread},
};

INSTANTIATE_TEST_SUITE_P(Failures, NoThreadTest, ::testing::ValuesIn(kNoThreadRows),
                         [](const ::testing::TestParamInfo<NoThreadRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
