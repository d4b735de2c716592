// hci-demo: a small host that runs one session with a controller through
// the PC Card transport, printing every packet and a summary.
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define IsTerminal(stream) _isatty(_fileno(stream))
#else
#include <unistd.h>
#define IsTerminal(stream) isatty(fileno(stream))
#endif

#include "btsnoop_writer.h"
#include "card_setup.h"
#include "exit_codes.h"
#include "host_link.h"
#include "options.h"
#include "packet_log.h"
#include "session.h"
#include "trace_printer.h"
#include "transport_binding.h"

namespace {

// Success goes to stdout and failure to stderr, and the code returned becomes the process's exit
// status.
int Finish(const Outcome& outcome) {
    if (outcome.Succeeded()) {
        std::printf("hci-demo: session complete\n");
    } else {
        // Pushes out the trace first, so that the error follows it when both streams go to the
        // same place.
        std::fflush(stdout);
        std::fprintf(stderr, "hci-demo: %s: %s\n", ExitCodeName(outcome.code),
                     outcome.message.c_str());
    }
    std::fflush(stdout);
    return outcome.code;
}

// Opens the port, runs the session and always closes the port again.
Outcome RunWithPort(const DemoOptions& options, const TransportEntryPoints& api,
                    TracePrinter& trace, BtsnoopWriter* capture, SessionSummary* summary,
                    bool* captureFailed) {
    std::string why;
    // A failed preparation does not stop the run. Its reason is only added to the message if no
    // card is found afterwards.
    const bool cardReady = PrepareCard(options, &why);
    HostLink link(api);
    if (link.Open() == 0) {
        return Outcome::Fail(EXIT_NO_CARD,
                             "OpenCommPort found no card" + (cardReady ? "" : " (" + why + ")"));
    }
    trace.Note("port open, device " + std::to_string(link.Device()));
    PacketLog log(trace, capture);
    Session session(link, log, trace, options.session);
    const Outcome outcome = session.Run();
    // Closed here and not left to the destructor, so that the note below is true when it is
    // printed.
    link.Close();
    trace.Note("port closed");
    *summary = session.Summary();
    // The totals are filled in after the assignment above, which replaces the whole struct and
    // would wipe them.
    summary->sent = log.SentTotals();
    summary->received = log.ReceivedTotals();
    *captureFailed = log.CaptureFailed();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    DemoOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        return Finish(Outcome::Fail(EXIT_USAGE, error + " (see hci-demo --help)"));
    }
    // Help is tested before version, so it wins when both are given. Either one returns before a
    // file is created or the transport is bound.
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return EXIT_OK;
    }
    if (options.version) {
        std::printf("hci-demo %s\n", HCI_DEMO_VERSION);
        return EXIT_OK;
    }

    BtsnoopWriter capture;
    // The file is created before the transport is bound, so a bad path ends the run before the
    // controller is touched.
    if (!options.capturePath.empty() && !capture.Open(options.capturePath)) {
        return Finish(Outcome::Fail(EXIT_CAPTURE_FAILED, "cannot create " + options.capturePath));
    }

    if (!options.libraryCapturePath.empty()) {
        SetTransportCapture(options.libraryCapturePath);
    }
    TransportEntryPoints api;
    if (!BindTransport(NATIVE_TRANSPORT_BINDING, options.libraryPath, &api, &error)) {
        return Finish(Outcome::Fail(EXIT_TRANSPORT_FAILED, error));
    }

    TracePrinter trace(stdout, options.showData, IsTerminal(stdout) != 0);
    SessionSummary summary;
    bool captureFailed = false;
    Outcome outcome = RunWithPort(options, api, trace, capture.IsOpen() ? &capture : nullptr,
                                  &summary, &captureFailed);
    // The HostLink was destroyed when RunWithPort returned, so nothing calls through the entry
    // points after this.
    UnbindTransport();

    if (capture.IsOpen()) {
        summary.capturePath = options.capturePath;
        summary.capturedPackets = capture.Records();
        // Close stands first in the test so that it runs whatever the other values are. A capture
        // failure replaces only a success: a session that failed keeps its own code and message.
        if ((!capture.Close() || captureFailed) && outcome.Succeeded()) {
            outcome =
                Outcome::Fail(EXIT_CAPTURE_FAILED, "writing " + options.capturePath + " failed");
        }
    }
    // Without a card no session ran, and the summary would hold nothing but its initial values.
    if (outcome.code != EXIT_NO_CARD) {
        trace.Summary(summary);
    }
    return Finish(outcome);
}
