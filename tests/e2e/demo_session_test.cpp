// The demo host's whole session through the transport against btvirt, with
// hci-peer as the remote device, run once and checked five ways: every step
// runs in order, every ACL payload size the controller takes goes out and
// comes back intact, the capture it writes is read by two tools we did not
// write, tshark and btmon, and the transport's own capture of the session
// holds the same packets. All five read the same run: the demo's output
// and captures, and what the peer says it received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_reader.h"
#include "demo_run.h"

namespace {

struct Session {
    RunResult demo;
    RunResult peer;
    std::string peerAddress;
    std::string capture;         // as the test names it, on this machine
    std::string libraryCapture;  // the transport's own, of the same run
};

// "capture: PATH (N packets, ...)"; PATH is as the demo names it, which
// under Wine is a Windows path.
bool CapturedPackets(const std::string& out, uint64_t* packets) {
    const std::size_t line = out.find("  capture: ");
    return line != std::string::npos && NumberAfter(out.substr(line), " (", packets);
}

void ExpectEveryStepInOrder(const Session& session) {
    const std::string& out = session.demo.out;
    // '<' host to controller, '>' controller to host, as btmon writes them.
    const std::vector<std::string> steps = {
        " < HCI Command: Reset",
        " > HCI Event: Command Complete (0x0e) plen 4: Reset (0x03|0x0003) ncmd 1 status Success",
        " < HCI Command: Read Local Version Information",
        " > HCI Event: Command Complete (0x0e) plen 12: Read Local Version Information",
        " < HCI Command: Read BD ADDR",
        " > HCI Event: Command Complete (0x0e) plen 10: Read BD ADDR",
        " < HCI Command: Write Scan Enable",
        " > HCI Event: Command Complete (0x0e) plen 4: Write Scan Enable",
        " < HCI Command: Inquiry",
        " > HCI Event: Command Status (0x0f) plen 4: Inquiry (0x01|0x0001) ncmd 1 status Success",
        " > HCI Event: Inquiry Result (0x02) plen 15: " + session.peerAddress,
        " < HCI Command: Create Connection (0x01|0x0005) plen 13 " + session.peerAddress,
        " > HCI Event: Connect Complete (0x03) plen 11: status Success (0x00)",
        " < HCI Command: Disconnect",
        " > HCI Event: Disconnect Complete (0x05) plen 4: status Success (0x00)",
        "# port closed",
    };
    std::size_t from = 0;
    for (const std::string& step : steps) {
        const std::size_t at = out.find(step, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << step << "\n" << out;
        from = at + step.size();
    }
}

void ExpectEveryPayloadSizeIntactBothWays(const Session& session) {
    const std::string& out = session.demo.out;
    uint64_t mtu = 0;
    ASSERT_TRUE(NumberAfter(out, "ACL payload sizes 0..", &mtu)) << out;
    ASSERT_GT(mtu, 0u);
    const uint64_t packets = mtu + 1;
    const uint64_t payloadBytes = mtu * (mtu + 1) / 2;

    uint64_t sent = 0;
    uint64_t sentBytes = 0;
    uint64_t echoed = 0;
    uint64_t echoedBytes = 0;
    ASSERT_TRUE(NumberAfter(out, "ACL sent:", &sent));
    ASSERT_TRUE(NumberAfter(out, "ACL sent:   " + std::to_string(sent) + " packets,", &sentBytes));
    ASSERT_TRUE(NumberAfter(out, "ACL echoed:", &echoed));
    ASSERT_TRUE(
        NumberAfter(out, "ACL echoed: " + std::to_string(echoed) + " packets,", &echoedBytes));
    EXPECT_EQ(sent, packets);
    EXPECT_EQ(sentBytes, payloadBytes);
    EXPECT_EQ(echoed, packets);
    EXPECT_EQ(echoedBytes, payloadBytes);
    EXPECT_NE(out.find("lost: 0, corrupt: 0"), std::string::npos) << out;
    const std::string sentCrc = WordAfter(out, "ACL sent:", "CRC-32 ");
    ASSERT_FALSE(sentCrc.empty());
    EXPECT_EQ(WordAfter(out, "ACL echoed:", "CRC-32 "), sentCrc);

    // Each size once out and once back, as the trace shows it.
    for (uint64_t size = 0; size <= mtu; ++size) {
        const std::string length = " dlen " + std::to_string(size) + "\n";
        for (const char* direction : {" < ACL Data: handle ", " > ACL Data: handle "}) {
            std::size_t count = 0;
            for (std::size_t at = out.find(direction); at != std::string::npos;
                 at = out.find(direction, at + 1)) {
                const std::size_t end = out.find('\n', at);
                count += out.compare(end - length.size() + 1, length.size(), length) == 0;
            }
            EXPECT_EQ(count, 1u) << "payload of " << size << " bytes," << direction;
        }
    }

    // What reached the far end is what the demo sent.
    uint64_t received = 0;
    ASSERT_TRUE(NumberAfter(session.peer.out, "received ", &received)) << session.peer.out;
    EXPECT_EQ(received, packets);
    EXPECT_EQ(WordAfter(session.peer.out, "hci-peer: 1 connection(s)", "CRC-32 "), sentCrc)
        << session.peer.out;
}

void ExpectTsharkReadsTheCaptureWithNoMalformedPacket(const Session& session) {
    uint64_t captured = 0;
    ASSERT_TRUE(CapturedPackets(session.demo.out, &captured)) << session.demo.out;
    uint64_t out = 0;
    uint64_t in = 0;
    ASSERT_TRUE(NumberAfter(session.demo.out, "host -> controller:", &out));
    ASSERT_TRUE(NumberAfter(session.demo.out, "controller -> host:", &in));
    EXPECT_EQ(captured, out + in);

    const RunResult listed = RunToEnd({"tshark", "-r", session.capture});
    ASSERT_TRUE(listed.ended);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(CountLinesStartingWith(listed.out, ""), captured) << listed.out;

    const RunResult malformed = RunToEnd({"tshark", "-r", session.capture, "-Y", "_ws.malformed"});
    ASSERT_TRUE(malformed.ended);
    ASSERT_EQ(malformed.exitCode, 0) << malformed.err;
    EXPECT_EQ(malformed.out, "") << "packets tshark finds malformed";
}

void ExpectBtmonReadsTheCapture(const Session& session) {
    uint64_t captured = 0;
    ASSERT_TRUE(CapturedPackets(session.demo.out, &captured)) << session.demo.out;
    const RunResult decoded = RunToEnd({"btmon", "-r", session.capture});
    ASSERT_TRUE(decoded.ended);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(CountLinesStartingWith(decoded.out, "< ") + CountLinesStartingWith(decoded.out, "> "),
              captured)
        << decoded.out;
    EXPECT_NE(decoded.out.find("HCI Command: Create Connection"), std::string::npos);
}

std::vector<std::vector<uint8_t>> FramesSent(const capture::File& file, bool sent) {
    std::vector<std::vector<uint8_t>> frames;
    for (const capture::Frame& frame : capture::Frames(file)) {
        if (frame.sent == sent) {
            frames.push_back(frame.bytes);
        }
    }
    return frames;
}

void ExpectTheLibrarysCaptureAgreesPacketForPacket(const Session& session) {
    const capture::File demo = capture::Read(session.capture);
    const capture::File library = capture::Read(session.libraryCapture);
    ASSERT_TRUE(demo.headerValid) << session.capture;
    ASSERT_TRUE(library.headerValid) << session.libraryCapture;
    EXPECT_EQ(library.datalink, capture::DATALINK_MONITOR);
    // Each direction in its own order: the two sides write a packet down at
    // different moments (the transport as it delivers or sends it, the demo
    // as it handles it), so the directions may interleave differently.
    for (const bool sent : {true, false}) {
        const std::vector<std::vector<uint8_t>> transport = FramesSent(library, sent);
        const std::vector<std::vector<uint8_t>> host = FramesSent(demo, sent);
        EXPECT_FALSE(transport.empty());
        EXPECT_TRUE(transport == host)
            << (sent ? "sent" : "received") << ": the transport captured " << transport.size()
            << " packets, the demo " << host.size();
    }
    // A clean session: the port's opening, the host it ran in, the totals
    // of what the file holds with nothing lost, and the closing.
    const std::vector<std::string> notes = capture::Notes(library);
    ASSERT_EQ(notes.size(), 4u) << (notes.empty() ? "" : notes.back());
    EXPECT_EQ(notes[0].rfind("port opened: ", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1].rfind("host: pcmcia_transport", 0), 0u) << notes[1];
    EXPECT_NE(notes[1].find(" in hci-demo"), std::string::npos) << notes[1];
    std::size_t bytes[2] = {0, 0};
    for (const bool sent : {true, false}) {
        for (const std::vector<uint8_t>& frame : FramesSent(library, sent)) {
            bytes[sent ? 0 : 1] += frame.size();
        }
    }
    EXPECT_EQ(notes[2], "session totals: sent " + std::to_string(FramesSent(library, true).size()) +
                            " packets (" + std::to_string(bytes[0]) +
                            " bytes), 0 failed writes; received " +
                            std::to_string(FramesSent(library, false).size()) + " packets (" +
                            std::to_string(bytes[1]) +
                            " bytes), 0 dropped; 0 bytes skipped; 0 failed reads; 0 bytes "
                            "discarded before the port was configured");
    EXPECT_EQ(notes.back(), "port closed");
}

TEST(DemoSessionTest, OneSessionRunsEveryStepCarriesEveryPayloadAndIsCaptured) {
    std::string why;
    const std::string btvirt = BtvirtSocket(&why);
    ASSERT_FALSE(btvirt.empty())
        << why
        << ": these tests need BlueZ's controller emulator (Debian bluez-test-tools, "
           "installed by scripts/install-deps.sh)";
    RunningPeer peer = StartPeer({"--once"});
    ASSERT_FALSE(peer.address.empty()) << peer.why;

    Session session;
    session.peerAddress = peer.address;
    session.capture = TestOutputPath("session.btsnoop");
    session.libraryCapture = TestOutputPath("transport.btsnoop");
    std::vector<std::string> argv = DemoCommand(btvirt);
    argv.insert(argv.end(), {"--peer", peer.address, "--capture", session.capture,
                             "--library-capture", session.libraryCapture});
    session.demo = RunToEnd(argv);
    ASSERT_TRUE(session.demo.ended) << "the demo did not end within the limit\n"
                                    << session.demo.out;
    ASSERT_EQ(session.demo.exitCode, 0) << session.demo.out << session.demo.err;
    EXPECT_NE(session.demo.out.find("hci-demo: session complete"), std::string::npos)
        << session.demo.out;

    // The peer ends by itself after the demo disconnects (--once).
    session.peer.ended =
        peer.process->Wait(ChildProcess::Clock::now() + RUN_LIMIT, &session.peer.exitCode);
    session.peer.out = peer.process->Out();
    session.peer.err = peer.process->Err();
    ASSERT_TRUE(session.peer.ended) << "the peer did not end after the session";
    ASSERT_EQ(session.peer.exitCode, 0) << session.peer.out << session.peer.err;

    {
        SCOPED_TRACE("every step of the session, in order");
        ExpectEveryStepInOrder(session);
    }
    {
        SCOPED_TRACE("every payload size, intact both ways");
        ExpectEveryPayloadSizeIntactBothWays(session);
    }
    {
        SCOPED_TRACE("the capture, read by tshark");
        ExpectTsharkReadsTheCaptureWithNoMalformedPacket(session);
    }
    {
        SCOPED_TRACE("the capture, read by btmon");
        ExpectBtmonReadsTheCapture(session);
    }
    {
        SCOPED_TRACE("the transport's own capture of the same session");
        ExpectTheLibrarysCaptureAgreesPacketForPacket(session);
    }
}

}  // namespace
