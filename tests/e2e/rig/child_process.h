// A program run by a test: its output collected, every wait bounded. A
// child still running when the object goes is killed with its whole process
// group, so a failing test leaves nothing behind; so is every group still
// running when the test process itself is killed (a timeout, Ctrl-C).
#ifndef PCMCIA_TESTS_E2E_CHILD_PROCESS_H
#define PCMCIA_TESTS_E2E_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH) in a process group of its own. False,
    // with why set, if it cannot be started.
    bool Start(const std::vector<std::string>& argv, std::string* why);

    // Reads until a whole line of standard output starts with prefix, and
    // returns it; false at the deadline or when the output ends first.
    bool WaitForLine(const std::string& prefix, Clock::time_point deadline, std::string* line);

    // Waits for the program to end, collecting its output. False at the
    // deadline (the program is then killed); otherwise exitCode is its exit
    // status, or 128 + the signal that ended it.
    bool Wait(Clock::time_point deadline, int* exitCode);

    // Sends a signal to the program's process group.
    void Signal(int signal);

    // The program's process id (its process group's too); -1 before Start.
    pid_t Pid() const { return pid_; }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

  private:
    // Takes what the pipes hold, waiting at most until deadline; false once
    // both have ended.
    bool Collect(Clock::time_point deadline);
    void Kill();

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
    std::string err_;
    std::size_t scanned_ = 0;  // out_ up to here has been searched for lines
};

// A directory of the test's (the sockets of a btvirt of its own) that must
// not outlive the test process: if the process ends, in any way, before
// RemovedBeforeTheTestEnds is called, the directory and the files in it are
// removed. An absolute path without blanks or wildcards.
void RemoveWithTheTest(const std::string& directory);
void RemovedBeforeTheTestEnds(const std::string& directory);

#endif  // PCMCIA_TESTS_E2E_CHILD_PROCESS_H
