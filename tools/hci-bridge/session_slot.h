// The one client the card serves at a time, on a thread of its own, as the
// main thread sees it: started, asked to stop, waited for (every wait
// bounded), collected. The slot owns the client's stream from Start to the
// end of the session, so that a stop request never touches a stream that
// has been closed.
#ifndef HCI_BRIDGE_SESSION_SLOT_H
#define HCI_BRIDGE_SESSION_SLOT_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client_session.h"

class SessionSlot {
  public:
    SessionSlot() = default;
    ~SessionSlot();
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // The slot must be empty (Collect).
    void Start(std::unique_ptr<ClientSession> session, std::unique_ptr<ClientStream> client,
               const std::string& peer);

    // A session has been started and not collected.
    bool Occupied() const { return session_ != nullptr; }
    // Occupied and its session still running.
    bool Running();
    // Running, and its session past its client, closing the port.
    bool Closing();
    // True once the session has ended, or at once when the slot is empty;
    // false if it still runs after limit.
    bool WaitEnded(std::chrono::milliseconds limit);
    // Ends the session's client connection, so the session ends at its next
    // step; what it is blocked on in the card is the caller's to end.
    void RequestStop();
    // Joins the ended session and returns its traffic; empties the slot.
    Traffic Collect();

  private:
    std::unique_ptr<ClientSession> session_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    std::unique_ptr<ClientStream> client_;
};

#endif  // HCI_BRIDGE_SESSION_SLOT_H
