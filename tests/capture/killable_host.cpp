/*
 * Runs one test of this same executable in a child process that can be killed at a chosen moment,
 * with its output coming back through a pipe. Start spawns the child and keeps its process and the
 * pipe's reading end; WaitForWord then calls ReadSome, which appends to said_, until a word has
 * appeared. Kill ends the child without letting it clean up, and the destructor does the same
 * before it closes the pipe. The Windows and POSIX halves differ in their system calls but give
 * the same results to WaitForWord.
 */
#include "killable_host.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// Lets the filter also run a test whose name starts with DISABLED_, which an ordinary run skips.
const char kAlsoDisabled[] = "--gtest_also_run_disabled_tests";

}  // namespace

// Searches everything said so far, so a word split over two reads is found, and one that came
// earlier succeeds at once. Waiting goes in slices of 100 ms, so the limit can be overrun by about
// one slice.
bool KillableHost::WaitForWord(const std::string& word, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (said_.find(word) == std::string::npos) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !ReadSome(std::chrono::milliseconds(100))) {
            return false;
        }
    }
    return true;
}

#if defined(_WIN32)

KillableHost::~KillableHost() {
    Kill(std::chrono::milliseconds(10000));
    if (output_ != nullptr) {
        CloseHandle(output_);
    }
}

bool KillableHost::Start(const std::string& test, std::string* error) {
    char self[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) {
        *error = "GetModuleFileNameA failed with error " + std::to_string(GetLastError());
        return false;
    }
    // Only the pipe's writing end goes to the host.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inheritable, 0)) {
        *error = "CreatePipe failed with error " + std::to_string(GetLastError());
        return false;
    }
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    std::string line = std::string("\"") + self + "\" " + kAlsoDisabled + " --gtest_filter=" + test;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writing;
    startup.hStdError = writing;
    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &started);
    // Taken before CloseHandle, which could overwrite the error.
    const DWORD failure = GetLastError();
    // The host must hold the only writing end; with this copy open, ReadSome would never see the
    // pipe close when the host dies.
    CloseHandle(writing);
    if (!created) {
        CloseHandle(reading);
        *error = "CreateProcessA failed with error " + std::to_string(failure);
        return false;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    output_ = reading;
    return true;
}

// Anonymous pipes have no overlapped reads: peek, and read what is there.
bool KillableHost::ReadSome(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        DWORD ready = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &ready, nullptr)) {
            return false;  // the host's end is closed
        }
        if (ready > 0) {
            char piece[256];
            DWORD got = 0;
            // Asks for no more than the peek reported, so the read cannot block; with 600 bytes
            // waiting, it takes 256 and leaves the rest for later calls.
            if (!ReadFile(output_, piece, ready < sizeof piece ? ready : sizeof piece, &got,
                          nullptr)) {
                return false;
            }
            said_.append(piece, got);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Silence is not failure: true lets WaitForWord go on until its own deadline.
            return true;
        }
        Sleep(10);
    }
}

bool KillableHost::Kill(std::chrono::milliseconds limit) {
    if (process_ == nullptr) {
        return true;
    }
    TerminateProcess(process_, 137);
    // TerminateProcess only starts the ending, so the wait is what tells that the process is gone.
    const bool gone =
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    CloseHandle(process_);
    process_ = nullptr;
    return gone;
}

#else

KillableHost::~KillableHost() {
    Kill(std::chrono::milliseconds(10000));
    if (output_ >= 0) {
        close(output_);
    }
}

bool KillableHost::Start(const std::string& test, std::string* error) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        *error = "pipe failed";
        return false;
    }
    char self[4096] = {};
    // readlink adds no terminator; the byte held back from it stays zero and ends the string.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        *error = "cannot read /proc/self/exe";
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string also = kAlsoDisabled;
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self, &also[0], &filter[0], nullptr};
    const int failed = posix_spawn(&pid_, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (failed != 0) {
        // A failed spawn may leave pid_ unspecified; -1 makes Kill do nothing.
        pid_ = -1;
        close(pipeEnds[0]);
        *error = "posix_spawn failed with error " + std::to_string(failed);
        return false;
    }
    output_ = pipeEnds[0];
    return true;
}

bool KillableHost::ReadSome(std::chrono::milliseconds wait) {
    pollfd ready{output_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled <= 0) {
        // Zero is a timeout with the pipe still open, a negative result an error.
        return polled == 0;
    }
    char piece[256];
    const ssize_t got = read(output_, piece, sizeof piece);
    // A closed pipe also wakes poll; read then returns 0 once the remaining bytes are taken.
    if (got <= 0) {
        return false;
    }
    said_.append(piece, static_cast<std::size_t>(got));
    return true;
}

bool KillableHost::Kill(std::chrono::milliseconds limit) {
    if (pid_ < 0) {
        return true;
    }
    kill(pid_, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t reaped = 0;
    // waitpid gives 0 while the host still runs, and its pid once it has ended and been reaped.
    while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the number may go to another process, so it must not be signalled again.
    pid_ = -1;
    return reaped > 0;
}

#endif
