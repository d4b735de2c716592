#include "port_access.h"

#include "platform.h"
#include "transport_state.h"

namespace {

// The send gate: this bit while sends are admitted, below it the number of
// sends inside.
constexpr int32_t SENDS_ADMITTED = 0x40000000;

// A turn of a wait that nothing signals: the first few only let another
// thread run, the later ones sleep a millisecond.
void WaitATurn(int& turns) {
    constexpr int YIELDS = 16;
    Sleep(turns < YIELDS ? 0 : 1);
    if (turns < YIELDS) {
        ++turns;
    }
}

}  // namespace

void LockOpenClose() {
    for (int turns = 0; transportState.openCloseLock.exchange(1, std::memory_order_acquire) != 0;) {
        WaitATurn(turns);
    }
}

void UnlockOpenClose() { transportState.openCloseLock.store(0, std::memory_order_release); }

bool EnterSend() {
    int32_t gate = transportState.sendGate.load(std::memory_order_relaxed);
    do {
        if ((gate & SENDS_ADMITTED) == 0) {
            return false;
        }
    } while (
        !transportState.sendGate.compare_exchange_weak(gate, gate + 1, std::memory_order_acquire));
    return true;
}

void LeaveSend() { transportState.sendGate.fetch_sub(1, std::memory_order_release); }

void AdmitSends() { transportState.sendGate.fetch_or(SENDS_ADMITTED, std::memory_order_release); }

void StopAdmittingSends() { transportState.sendGate.fetch_and(~SENDS_ADMITTED); }

void WaitForSendsToLeave() {
    for (int turns = 0; transportState.sendGate.load(std::memory_order_acquire) != 0;) {
        WaitATurn(turns);
    }
}
