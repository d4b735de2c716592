// A btvirt of the test's own: its sockets in a directory of its own (so it
// neither disturbs nor depends on the machine's shared btvirt) and its LE
// controllers working without the kernel's AF_ALG sockets, both through
// btvirt_le_preload (see there for what that costs: no LE crypto, so no
// encryption or pairing). Stopped, and its directory removed, when the
// object goes.
#ifndef PCMCIA_TESTS_E2E_PRIVATE_BTVIRT_H
#define PCMCIA_TESTS_E2E_PRIVATE_BTVIRT_H

#include <memory>
#include <string>

#include "child_process.h"

class PrivateBtvirt {
  public:
    PrivateBtvirt() = default;
    ~PrivateBtvirt();
    PrivateBtvirt(const PrivateBtvirt&) = delete;
    PrivateBtvirt& operator=(const PrivateBtvirt&) = delete;

    // False, with why set, when btvirt is missing or its sockets do not
    // answer within a few seconds.
    bool Start(std::string* why);

    // Each connection is a new controller of that kind.
    std::string LeSocket() const { return directory_ + "/bt-server-le"; }
    std::string BredrSocket() const { return directory_ + "/bt-server-bredr"; }

    // btvirt's process (env execs it), or -1 before Start.
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

  private:
    std::string directory_;
    std::unique_ptr<ChildProcess> process_;
};

#endif  // PCMCIA_TESTS_E2E_PRIVATE_BTVIRT_H
