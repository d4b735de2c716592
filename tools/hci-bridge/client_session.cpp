#include "client_session.h"

#include <cstdlib>
#include <cstring>

#include "bridge_card.h"
#include "bridge_log.h"
#include "text_format.h"

namespace {

constexpr std::size_t RECEIVE_CHUNK = 64 * 1024;
// How often a wait for the client looks at the stop request.
constexpr int STOP_CHECK_MS = 100;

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

Traffic ClientSession::TrafficSoFar() const {
    Traffic traffic;
    traffic.toCardFrames = toCardFrames_.load();
    traffic.toCardBytes = toCardBytes_.load();
    traffic.toClientFrames = toClientFrames_.load();
    traffic.toClientBytes = toClientBytes_.load();
    return traffic;
}

void ClientSession::DeliverToClient(const PacketBuffer* record) {
    if (clientBroken_.load()) {
        return;
    }
    const uint8_t* data = PACKET_BUFFER_DATA(record);
    TraceFrame(false, data, record->length);
    if (!SendAll(socket_, data, record->length)) {
        // The client's thread sees the shut socket and ends the session.
        clientBroken_.store(true);
        ShutDown(socket_);
        return;
    }
    toClientFrames_.fetch_add(1, std::memory_order_relaxed);
    toClientBytes_.fetch_add(record->length, std::memory_order_relaxed);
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

// The receive loop; returns why it ended.
std::string ClientSession::Serve() {
    std::vector<uint8_t> buffer(RECEIVE_CHUNK);
    const H4FrameCutter::FrameSink sink = [this](const uint8_t* frame, std::size_t size) {
        return SendToCard(frame, size);
    };
    for (;;) {
        if (stopRequested_->load()) {
            return "the bridge is stopping";
        }
        if (clientBroken_.load()) {
            return "sending to the client failed";
        }
        const int ready = WaitReadable(socket_, STOP_CHECK_MS);
        if (ready == 0) {
            continue;
        }
        const long received = ready < 0 ? -1 : ReceiveSome(socket_, buffer.data(), buffer.size());
        if (received == 0) {
            return cutter_.Pending() == 0
                       ? std::string("the client closed its end")
                       : hci::Format(
                             "the client closed its end inside a frame (%zu bytes of it "
                             "never went to the card)",
                             cutter_.Pending());
        }
        if (received < 0) {
            return clientBroken_.load() ? "sending to the client failed"
                                        : "receiving from the client failed: " + LastSocketError();
        }
        if (!cutter_.Feed(buffer.data(), static_cast<std::size_t>(received), sink)) {
            return cardFailure_.empty() ? "bad input: " + cutter_.Error()
                                        : "writing to the card failed: " + cardFailure_;
        }
    }
}

std::string ClientSession::Run(SocketHandle socket, const std::string& peer) {
    socket_ = socket;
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
    } else {
        api_.ConfigCommPort();
        LogLine(hci::Format("client %s: port open, device %d", peer.c_str(), device));
        why = Serve();
        // Unblocks a delivery stuck on a client that stopped reading, so the
        // receive thread can end and the close return.
        ShutDown(socket_);
        api_.CloseCommPort();
    }
    api_.RegisterAddRcvData(nullptr);
    api_.RegisterHandleRcvData(nullptr);
    activeSession.store(nullptr);
    RemoveClientCard();
    CloseSocket(socket_);
    socket_ = NO_SOCKET;
    return "client " + peer + ": " + why + "; connection closed" +
           (device == 0 ? "" : ", port closed") + "; " + DescribeTraffic(TrafficSoFar());
}
