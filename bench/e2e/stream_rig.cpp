/*
 * Times one loop at a time, from the feeder's first byte to the last packet handed over or, for
 * bare reads, the end of the loop. SetUp comes first: it prepares both cards and the baseline
 * turns, then opens the port. A transport run writes straight to the port's card. A baseline run
 * first posts its loop and rings the port's receive thread, which then reads the other card. In
 * both cases the stream is posted only once a read is pending, and a failure sets broken_, which
 * blocks later runs.
 */
#include "stream_rig.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "baseline_loops.h"
#include "bench_clock.h"
#include "device_discovery.h"
#include "host_handlers.h"
#include "pcmcia_transport.h"
#include "socket_io.h"

namespace {

constexpr std::chrono::milliseconds LIMIT{30000};
// LIMIT again, for deadlines on the NowSeconds clock; change the two together.
constexpr double LIMIT_SECONDS = 30;

// Not the port's class, so that OpenCommPort never takes this card.
constexpr GUID BASELINE_CARD_CLASS = {
    0x5d1c0b1e, 0x4e2f, 0x4c3a, {0x9b, 0x61, 0x2e, 0x87, 0x0d, 0x4f, 0x11, 0xa2}};

// A stream card on a new socketpair; the controller's end, non-blocking, in
// *controller. NO_CARD, with why set, on failure.
standin::CardId NewStreamCard(const GUID& interfaceClass, int* controller, std::string* why) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return standin::NO_CARD;
    }
    *controller = ends[1];
    // The controller's end is already in *controller, so the rig's destructor closes it on
    // failure. Only ends[0] has to be closed here.
    if (!MakeNonBlocking(ends[1])) {
        *why = std::string("fcntl: ") + std::strerror(errno);
        close(ends[0]);
        return standin::NO_CARD;
    }
    standin::CardModel cardModel;
    cardModel.interfaceClass = interfaceClass;
    const standin::CardId card = standin::InstallStreamCard(cardModel, ends[0]);
    if (card == standin::NO_CARD) {
        close(ends[0]);
        *why = "the stream card could not be installed";
    }
    return card;
}

}  // namespace

bool StreamRig::SetUp(std::string* why) {
    standin::Reset();
    feeder_ = std::make_unique<StreamFeeder>();
    card_ = NewStreamCard(CARD_INTERFACE_GUID, &cardController_, why);
    if (card_ == standin::NO_CARD) {
        return false;
    }
    baselineCard_ = NewStreamCard(BASELINE_CARD_CLASS, &baselineController_, why);
    if (baselineCard_ == standin::NO_CARD) {
        return false;
    }
    baselineDevice_ =
        CreateFileA(standin::CardPath(baselineCard_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (baselineDevice_ == INVALID_HANDLE_VALUE) {
        *why = "the baselines' card could not be opened";
        return false;
    }
    baselines_ = std::make_unique<BaselineTurns>();
    if (!baselines_->Start(baselineDevice_, why)) {
        return false;
    }
    // The handlers go in before the port opens, so that the first packet already finds them.
    const HostHandlers host = CountingHandlers();
    RegisterAddRcvData(host.addRcvData);
    RegisterHandleRcvData(host.handleRcvData);
    if (OpenCommPort() == 0) {
        *why = "OpenCommPort found no card";
        return false;
    }
    portOpen_ = true;
    ConfigCommPort();
    return true;
}

// Also cleans up after a SetUp that stopped halfway: portOpen_, the invalid handle and the -1
// descriptors tell which steps were reached.
StreamRig::~StreamRig() {
    if (portOpen_) {
        CloseCommPort();
    }
    RegisterAddRcvData(nullptr);
    RegisterHandleRcvData(nullptr);
    // Joins the feeder's thread, which may still be writing, before the descriptors it writes to
    // are closed.
    feeder_.reset();
    baselines_.reset();
    if (baselineDevice_ != INVALID_HANDLE_VALUE) {
        CloseHandle(baselineDevice_);
    }
    for (int fd : {cardController_, baselineController_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    standin::Reset();
}

LoopResult StreamRig::Run(Loop loop, const BenchStream& stream) {
    if (broken_) {
        LoopResult refused;
        refused.why = "an earlier run failed";
        return refused;
    }
    SetPacketsPerRun(stream.packets);
    return loop == Loop::Transport ? RunTransport(stream) : RunBaseline(loop, stream);
}

// Bytes left over from a failed run could be counted in the next one, so the rig stays broken.
LoopResult StreamRig::Failed(std::string why) {
    broken_ = true;
    LoopResult failed;
    failed.why = std::move(why);
    return failed;
}

LoopResult StreamRig::RunTransport(const BenchStream& stream) {
    // The receive thread is back in a read with an empty buffer once the
    // last run's packets are all handed over; its pending read is the
    // first of this run.
    if (!standin::WaitForPendingRead(card_, LIMIT)) {
        return Failed("the receive thread issued no read");
    }
    // This count already includes the pending read. If it is 10 now and 14 at the end, reads 10 to
    // 13 delivered the bytes and read 14 is waiting, so the run made 4.
    const std::size_t readsBefore = standin::ReadsIssued(card_);
    const int controller = cardController_;
    const std::vector<uint8_t>& bytes = stream.bytes;
    feeder_->Post([controller, &bytes] {
        return SendAll(controller, bytes.data(), bytes.size(), NowSeconds() + LIMIT_SECONDS);
    });
    const RunTally tally = TakeRunTally(LIMIT);
    // Both results are collected before either is judged, so a failed write is reported as such
    // and not as missing packets.
    const StreamFeeder::Fed fed = feeder_->WaitFed(LIMIT);
    if (!fed.ok) {
        return Failed("writing the stream to the card failed");
    }
    if (!tally.complete) {
        return Failed("the handlers were not given every packet within the limit");
    }
    if (tally.bytes != bytes.size()) {
        return Failed("the handlers were given other bytes than were sent");
    }
    // Without this wait the closing count could miss the read issued after the last packet and
    // come out one short.
    if (!standin::WaitForPendingRead(card_, LIMIT)) {
        return Failed("the receive thread issued no read after the stream");
    }
    LoopResult run;
    run.ok = true;
    run.seconds = tally.lastPacketSeconds - fed.firstByteSeconds;
    // The read pending when the run began took the first bytes and the one
    // pending now has taken none: the difference is the reads that delivered.
    run.reads = standin::ReadsIssued(card_) - readsBefore;
    return run;
}

LoopResult StreamRig::RunBaseline(Loop loop, const BenchStream& stream) {
    const int controller = baselineController_;
    const std::vector<uint8_t>& bytes = stream.bytes;
    const double deadline = NowSeconds() + LIMIT_SECONDS;
    baselines_->Post(loop, bytes, deadline);
    // The doorbell goes to the port's card, not the baselines', because the port's receive thread
    // has to pick it up and run the posted loop.
    if (!SendAll(cardController_, DOORBELL_EVENT, sizeof DOORBELL_EVENT, deadline) ||
        !baselines_->WaitStarted(LIMIT)) {
        return Failed("the receive thread did not take the doorbell");
    }
    // Its first read is waiting, as the transport's is when its run begins.
    if (!standin::WaitForPendingRead(baselineCard_, LIMIT)) {
        return Failed("the baseline loop issued no read");
    }
    feeder_->Post([controller, &bytes, deadline] {
        return SendAll(controller, bytes.data(), bytes.size(), deadline);
    });
    const LoopRun loopRun = baselines_->WaitDone(LIMIT);
    const StreamFeeder::Fed fed = feeder_->WaitFed(LIMIT);
    if (!loopRun.ok || !fed.ok) {
        return Failed("a baseline loop did not get the whole stream within the limit");
    }
    double end = loopRun.endSeconds;
    // Bare reads hand no packets to the handlers, so their end is the loop's own stamp. The other
    // loops are timed to the last packet, as the transport is.
    if (loop != Loop::BareReads) {
        const RunTally tally = TakeRunTally(LIMIT);
        if (!tally.complete || tally.bytes != bytes.size()) {
            return Failed("a baseline loop handed over other packets than were sent");
        }
        end = tally.lastPacketSeconds;
    }
    LoopResult run;
    run.ok = true;
    run.seconds = end - fed.firstByteSeconds;
    run.reads = loopRun.reads;
    return run;
}
