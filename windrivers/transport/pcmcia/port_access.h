// Who may touch the port while the host's threads call in at once. Opening
// and closing take turns; a send uses the port only while the port admits
// sends, and closing stops admitting them and waits for the ones inside to
// leave before it tears the port down.
//
// Both are interlocked words in the transport state rather than critical
// sections: they need no set-up before their first use and nothing at
// unload, which runs no code of the library's. Waiting on them is rare (a
// host that keeps its own order never waits), so a waiter just yields.
#ifndef PCMCIA_PORT_ACCESS_H
#define PCMCIA_PORT_ACCESS_H

// One OpenCommPort or CloseCommPort at a time.
void LockOpenClose();
void UnlockOpenClose();

// A send may use transportState.port from a true EnterSend up to its
// LeaveSend. False when no port admits sends.
bool EnterSend();
void LeaveSend();

// Opening admits sends once the port is complete; closing stops admitting
// them and then waits until every send that got in has left.
void AdmitSends();
void StopAdmittingSends();
void WaitForSendsToLeave();

#endif  // PCMCIA_PORT_ACCESS_H
