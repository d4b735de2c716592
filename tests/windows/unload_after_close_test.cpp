// A host may unload the library as soon as CloseCommPort has returned.
// CloseCommPort returns once the receive thread has signalled that it is
// done, and the thread still has library code to run after that signal:
// unless the thread keeps the module loaded itself, FreeLibrary can unmap
// that code under it, and the process dies of a page fault on execute.
//
// Each cycle here is a host's whole session: load the DLL, register the
// handlers, open, configure, traffic both ways, close, and FreeLibrary at
// once on the closing thread. The process and its Wine server run on one
// processor (run_on_one_processor.sh), so that the receive thread, once it
// has woken the closing thread, waits for its turn while the host unloads
// the library. Without a reference of the thread's own, every run we
// measured crashed within 100 cycles, most within 30.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "h4_frames.h"
#include "library_threads.h"
#include "received_packets.h"
#include "wine_card_fixture.h"
// psapi.h needs the types of windows.h.
#include <psapi.h>

namespace {

// Over three times the most cycles a measured run took to crash (92); about
// 10 ms each.
constexpr std::size_t kCycles = 300;
constexpr std::chrono::milliseconds kLimit{10000};
// A crash ends the process with this code (Wine's own crash report ends it
// with 0).
constexpr UINT kCrashExitCode = 3;

std::atomic<long> currentCycle{-1};
// Where the library was mapped in the current cycle.
std::atomic<uintptr_t> libraryBegin{0};
std::atomic<uintptr_t> libraryEnd{0};

// Reports the fault and which cycle it ended, then ends the process, on
// whichever thread it happened.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    const bool inLibrary = address >= libraryBegin.load() && address < libraryEnd.load();
    char line[200];
    const int length =
        snprintf(line, sizeof line, "crash in cycle %ld: exception %08lx at %p, %s %s\n",
                 currentCycle.load(), record.ExceptionCode, record.ExceptionAddress,
                 inLibrary ? "in the image of" : "outside", TRANSPORT_DLL_NAME);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The lowest processor this process may run on becomes its only one; every
// thread of the process, and each one it starts later, runs there.
bool PinToOneProcessor(std::string* error) {
    DWORD_PTR allowed = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) || allowed == 0) {
        *error = "GetProcessAffinityMask failed with error " + std::to_string(GetLastError());
        return false;
    }
    const DWORD_PTR one = allowed & (~allowed + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), one)) {
        *error = "SetProcessAffinityMask failed with error " + std::to_string(GetLastError());
        return false;
    }
    DWORD_PTR now = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &now, &system) || now != one) {
        *error = "the process still runs on more than one processor";
        return false;
    }
    return true;
}

// The DLL as a host loads it, with its entry points found by name, and the
// range of its image, so that a crash can say whether it was in there.
bool LoadTransport(TransportEntryPoints* api, std::string* error) {
    if (!BindTransport(TransportBinding::DllByName, TRANSPORT_DLL_NAME, api, error)) {
        return false;
    }
    MODULEINFO image{};
    if (!GetModuleInformation(GetCurrentProcess(), GetModuleHandleA(TRANSPORT_DLL_NAME), &image,
                              sizeof image)) {
        *error = "GetModuleInformation failed with error " + std::to_string(GetLastError());
        UnbindTransport();
        return false;
    }
    libraryBegin.store(reinterpret_cast<uintptr_t>(image.lpBaseOfDll));
    libraryEnd.store(reinterpret_cast<uintptr_t>(image.lpBaseOfDll) + image.SizeOfImage);
    return true;
}

// The library's own threads, opened while it is surely loaded, so that the
// test can wait for them once the host has let go of the module.
HANDLE OpenReceiveThread(std::string* error) {
    std::vector<HANDLE> threads;
    if (!OpenThreadsStartedIn(TRANSPORT_DLL_NAME, &threads, error)) {
        return nullptr;
    }
    if (threads.size() != 1) {
        *error = std::to_string(threads.size()) + " threads started in the library, expected 1";
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        return nullptr;
    }
    return threads.front();
}

// A record as a host builds one: the header, no headroom, the frame.
std::vector<uint8_t> MakeRecord(const Frame& frame) {
    std::vector<uint8_t> record(PACKET_BUFFER_HEADER_SIZE, 0);
    record[0] = static_cast<uint8_t>(frame.size());
    record[1] = static_cast<uint8_t>(frame.size() >> 8);
    record.insert(record.end(), frame.begin(), frame.end());
    return record;
}

const Frame kResetCommand{0x01, 0x03, 0x0C, 0x00};

std::vector<Frame> CycleTraffic(std::size_t cycle) {
    const auto tag = static_cast<uint8_t>(cycle);
    return {ResetComplete(), EventFrame(0x0F, {0x00, 0x01, 0x05, tag}),
            AclFrame(0x2001, {tag, 0x55, 0xAA})};
}

TEST(UnloadAfterCloseTest, FreeLibraryRightAfterCloseCommPortCrashesNothing) {
    std::string error;
    ASSERT_TRUE(PinToOneProcessor(&error)) << error;
    SetUnhandledExceptionFilter(ReportCrash);
    ASSERT_EQ(GetModuleHandleA(TRANSPORT_DLL_NAME), nullptr) << "the library is loaded already";

    WineCardFixture cards;
    const CardFixture::Card card = cards.InstallCard();
    ASSERT_GE(card, 0);
    received::Clear();
    const std::vector<uint8_t> record = MakeRecord(kResetCommand);
    std::size_t delivered = 0;
    std::size_t written = 0;

    for (std::size_t cycle = 0; cycle < kCycles; ++cycle) {
        currentCycle.store(static_cast<long>(cycle));
        TransportEntryPoints api;
        ASSERT_TRUE(LoadTransport(&api, &error)) << "cycle " << cycle << ": " << error;
        received::Register(api);

        const int32_t opened = api.OpenCommPort();
        ASSERT_NE(opened, 0) << "cycle " << cycle;
        ASSERT_EQ(api.ConfigCommPort(), 1);

        const std::vector<Frame> traffic = CycleTraffic(cycle);
        for (const Frame& frame : traffic) {
            cards.Feed(card, frame, Delivery::AfterPending);
        }
        delivered += traffic.size();
        ASSERT_TRUE(received::WaitForCount(delivered, kLimit)) << "cycle " << cycle;
        const std::vector<ReceivedPacket> packets = received::Packets();
        for (std::size_t i = 0; i < traffic.size(); ++i) {
            const ReceivedPacket& packet = packets[delivered - traffic.size() + i];
            ASSERT_EQ(packet.bytes, traffic[i]) << "cycle " << cycle << ", packet " << i;
            ASSERT_EQ(packet.device, reinterpret_cast<HANDLE>(static_cast<intptr_t>(opened)));
        }
        // Wine learns a thread's start routine only once the thread has begun
        // to run, which on one processor can be well after OpenCommPort has
        // returned; a thread that has delivered packets has surely run.
        HANDLE receiver = OpenReceiveThread(&error);
        ASSERT_NE(receiver, nullptr) << "cycle " << cycle << ": " << error;

        ASSERT_EQ(api.SendDataToInt(reinterpret_cast<const PacketBuffer*>(record.data())),
                  kResetCommand.size());
        written += kResetCommand.size();
        ASSERT_TRUE(cards.WaitForWritten(card, written, kLimit)) << "cycle " << cycle;

        // Close and unload back to back, as a host that is done with the
        // library does.
        int32_t closed = 0;
        const bool returned = ReturnsWithin(
            kLimit,
            [&] {
                closed = api.CloseCommPort();
                UnbindTransport();
            },
            [&] { cards.EjectAll(); });
        ASSERT_TRUE(returned) << "cycle " << cycle << ": CloseCommPort did not return";
        ASSERT_EQ(closed, 1);

        // Whatever reference the receive thread may still hold is gone with
        // it: then the module must be unloaded, or the next cycle would not
        // load it afresh.
        const DWORD ended = WaitForSingleObject(receiver, static_cast<DWORD>(kLimit.count()));
        CloseHandle(receiver);
        ASSERT_EQ(ended, WAIT_OBJECT_0) << "cycle " << cycle << ": the receive thread runs on";
        ASSERT_EQ(GetModuleHandleA(TRANSPORT_DLL_NAME), nullptr)
            << "cycle " << cycle << ": the library stayed loaded";
    }
    EXPECT_EQ(cards.OpenCount(card), kCycles);
    std::vector<uint8_t> sent;
    for (std::size_t cycle = 0; cycle < kCycles; ++cycle) {
        sent.insert(sent.end(), kResetCommand.begin(), kResetCommand.end());
    }
    EXPECT_EQ(cards.Written(card), sent);
    EXPECT_TRUE(received::Faults().empty());
}

}  // namespace
