#include "client_session.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bridge_card.h"
#include "bridge_log.h"
#include "text_format.h"

namespace {

constexpr std::size_t RECEIVE_CHUNK = 64 * 1024;

// How long the session thread goes on looking at both directions after the
// last work before it sleeps. While commands flow the next one, or records
// for the client, mostly come within it (a round trip through the bridge
// takes some 60 to 90 us), and each sleep it saves is a wake-up on the way
// of a command. It costs CPU only while traffic flows: at most this long
// after each piece of work.
constexpr std::chrono::microseconds LOOK_BEFORE_SLEEP{100};

// How long the end of the client's stream waits for a send in flight to
// come back, before it is taken as the client having closed its end. A
// send to a reset connection fails at once; one to a client that shut only
// its sending side may go on, and then the session ends without it.
constexpr std::chrono::milliseconds SEND_END_LIMIT{1000};

// The handlers carry no context; there is one port per process and so one
// session at a time.
std::atomic<ClientSession*> activeSession{nullptr};

void PCMCIA_CALL OnAddRcvData(HANDLE /*device*/, PacketBuffer* record) {
    ClientSession* session = activeSession.load();
    if (session != nullptr) {
        session->DeliverToClient(record);
    }
    std::free(record);
}

void PCMCIA_CALL OnHandleRcvData(HANDLE /*device*/) {}

}  // namespace

Traffic& Traffic::operator+=(const Traffic& other) {
    toCardFrames += other.toCardFrames;
    toCardBytes += other.toCardBytes;
    toClientFrames += other.toClientFrames;
    toClientBytes += other.toClientBytes;
    return *this;
}

std::string DescribeTraffic(const Traffic& traffic) {
    return hci::Format("to the card %llu frames %llu bytes, to the client %llu frames %llu bytes",
                       static_cast<unsigned long long>(traffic.toCardFrames),
                       static_cast<unsigned long long>(traffic.toCardBytes),
                       static_cast<unsigned long long>(traffic.toClientFrames),
                       static_cast<unsigned long long>(traffic.toClientBytes));
}

ClientSession::ClientSession(const TransportEntryPoints& api, const HciBridgeOptions& options,
                             const std::atomic<bool>* stopRequested)
    : api_(api), options_(options), stopRequested_(stopRequested) {}

Traffic ClientSession::TrafficSoFar() {
    Traffic traffic;
    traffic.toCardFrames = toCardFrames_.load();
    traffic.toCardBytes = toCardBytes_.load();
    traffic.toClientFrames = writer_.FramesSent();
    traffic.toClientBytes = writer_.BytesSent();
    return traffic;
}

void ClientSession::DeliverToClient(const PacketBuffer* record) {
    const uint8_t* data = PACKET_BUFFER_DATA(record);
    TraceFrame(false, data, record->length);
    // A client that cannot take it is marked broken by the writer, which
    // shuts the stream down: the session's wait for the client sees that
    // and ends the session.
    writer_.Append(data, record->length);
}

bool ClientSession::SendToCard(const uint8_t* frame, std::size_t size) {
    // Offset 0: the frame right behind the record's header.
    if (sendRecord_.size() < PACKET_BUFFER_HEADER_SIZE + size) {
        sendRecord_.resize(PACKET_BUFFER_HEADER_SIZE + size);
    }
    PacketBuffer header{static_cast<uint16_t>(size), 0};
    std::memcpy(sendRecord_.data(), &header, sizeof header);
    std::memcpy(sendRecord_.data() + PACKET_BUFFER_HEADER_SIZE, frame, size);
    TraceFrame(true, frame, size);
    const int32_t written =
        api_.SendDataToInt(reinterpret_cast<const PacketBuffer*>(sendRecord_.data()));
    if (written != static_cast<int32_t>(size)) {
        cardFailure_ =
            hci::Format("the card took %d of the %zu bytes of frame %llu (indicator 0x%02x): %s",
                        written, size, static_cast<unsigned long long>(toCardFrames_.load() + 1),
                        frame[0], written == 0 ? "the write failed" : "a short write");
        return false;
    }
    toCardFrames_.fetch_add(1, std::memory_order_relaxed);
    toCardBytes_.fetch_add(size, std::memory_order_relaxed);
    return true;
}

long ClientSession::ReceiveBetweenSends(uint8_t* buffer, std::size_t room) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point idleSince = Clock::now();
    for (;;) {
        writer_.SendQueued();
        const long received = client_->ReceiveNow(buffer, room);
        if (received != ClientStream::NOTHING_YET) {
            return received;
        }
        if (Clock::now() - idleSince >= LOOK_BEFORE_SLEEP && writer_.MaySleep()) {
            client_->WaitForClientOrWake();
            writer_.Woken();
        }
    }
}

// The receive loop; returns why it ended. A stop request shuts the stream
// down, which ends the wait for the client.
std::string ClientSession::Serve() {
    std::vector<uint8_t> buffer(RECEIVE_CHUNK);
    const H4FrameCutter::FrameSink sink = [this](const uint8_t* frame, std::size_t size) {
        return SendToCard(frame, size);
    };
    const bool betweenSends = client_->ReceivesWithoutWaiting();
    for (;;) {
        const long received = betweenSends ? ReceiveBetweenSends(buffer.data(), buffer.size())
                                           : client_->ReceiveSome(buffer.data(), buffer.size());
        if (stopRequested_->load()) {
            return "the bridge is stopping";
        }
        if (writer_.Broken()) {
            return "sending to the client failed";
        }
        // A send that met the client's reset first leaves the receive only the
        // end of the stream: that send's failure is the reason.
        if (received == 0 && writer_.BrokenOnceSendsEnd(SEND_END_LIMIT)) {
            return "sending to the client failed";
        }
        if (received == 0) {
            return cutter_.Pending() == 0
                       ? std::string("the client closed its end")
                       : hci::Format(
                             "the client closed its end inside a frame (%zu bytes of it "
                             "never went to the card)",
                             cutter_.Pending());
        }
        if (received < 0) {
            return "receiving from the client failed: " + client_->LastError();
        }
        if (!cutter_.Feed(buffer.data(), static_cast<std::size_t>(received), sink)) {
            if (cardFailure_.empty()) {
                return "bad input: " + cutter_.Error();
            }
            // A stop closes the port under a send the card never took.
            return (stopRequested_->load() ? "the bridge is stopping: "
                                           : "writing to the card failed: ") +
                   cardFailure_;
        }
    }
}

std::string ClientSession::Run(ClientStream& client, const std::string& peer) {
    client_ = &client;
    // Before the port opens: the receive thread, which sends to the client,
    // starts after the writer knows the stream.
    writer_.Start(client_, client_->ReceivesWithoutWaiting());
    LogLine("client " + peer + " connected");
    std::string noCardWhy;
    const bool cardReady = InsertClientCard(options_, &noCardWhy);
    activeSession.store(this);
    api_.RegisterAddRcvData(OnAddRcvData);
    api_.RegisterHandleRcvData(OnHandleRcvData);
    const int32_t device = api_.OpenCommPort();
    std::string why;
    if (device == 0) {
        why = "no card: OpenCommPort found none" + (cardReady ? "" : " (" + noCardWhy + ")");
        closing_.store(true);
    } else {
        api_.ConfigCommPort();
        LogLine(hci::Format("client %s: port open, device %d", peer.c_str(), device));
        why = Serve();
        closing_.store(true);
        // What comes while the port closes goes through the writer thread.
        writer_.SessionEnds();
        // Unblocks a send stuck on a client that stopped reading, so that the
        // writer stops taking records, the receive thread can end and the
        // close return.
        client_->ShutDown();
        api_.CloseCommPort();
    }
    writer_.Stop();
    api_.RegisterAddRcvData(nullptr);
    api_.RegisterHandleRcvData(nullptr);
    activeSession.store(nullptr);
    RemoveClientCard();
    return "client " + peer + ": " + why + "; connection closed" +
           (device == 0 ? "" : ", port closed") + "; " + DescribeTraffic(TrafficSoFar());
}
