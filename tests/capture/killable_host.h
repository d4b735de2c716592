// A host in a process of its own, for tests of what a crash leaves: this
// test program again, running one disabled test, watched on its standard
// output and ended the way a crash ends a program (SIGKILL, or
// TerminateProcess on Windows), so that nothing of it runs its clean-up.
#ifndef PCMCIA_TESTS_CAPTURE_KILLABLE_HOST_H
#define PCMCIA_TESTS_CAPTURE_KILLABLE_HOST_H

#include <chrono>
#include <string>

class KillableHost {
  public:
    KillableHost() = default;
    ~KillableHost();  // kills the host if it still runs
    KillableHost(const KillableHost&) = delete;
    KillableHost& operator=(const KillableHost&) = delete;

    // Starts this program with only the named test (Suite.DISABLED_Name),
    // in this process's environment.
    bool Start(const std::string& test, std::string* error);
    // True once the host has written word; false after the limit or when
    // its output ends first.
    bool WaitForWord(const std::string& word, std::chrono::milliseconds limit);
    // What the host has written so far.
    const std::string& Said() const { return said_; }
    // Kills the host and waits, within the limit, until it is gone.
    bool Kill(std::chrono::milliseconds limit);

  private:
    bool ReadSome(std::chrono::milliseconds wait);

    std::string said_;
#if defined(_WIN32)
    void* process_ = nullptr;
    void* output_ = nullptr;
#else
    int pid_ = -1;
    int output_ = -1;
#endif
};

#endif  // PCMCIA_TESTS_CAPTURE_KILLABLE_HOST_H
