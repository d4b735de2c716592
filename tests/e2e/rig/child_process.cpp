#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace {

void CloseFd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

enum class Drained { Data, Nothing, Ended };

// One non-blocking read of what the pipe holds.
Drained Drain(int fd, std::string* into) {
    char bytes[4096];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) {
        into->append(bytes, static_cast<std::size_t>(n));
        return Drained::Data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Drained::Nothing;
    }
    return Drained::Ended;
}

// Spawn attributes for a program in a process group of its own, with the
// signals a shell gives a program it starts: none blocked, and the
// interrupts not ignored (as they are for a test run in the background of a
// script).
void InAGroupOfItsOwn(posix_spawnattr_t* attributes) {
    posix_spawnattr_init(attributes);
    posix_spawnattr_setpgroup(attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes, &none);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGQUIT);
    posix_spawnattr_setsigdefault(attributes, &interrupts);
    posix_spawnattr_setflags(
        attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Children die with the test, however it ends. A destructor kills a child's
// group when the test ends normally or fails; a test killed by a signal (a
// timeout, Ctrl-C, SIGKILL) runs no destructor. So every process group
// started here is named to a keeper, a small shell started once per test
// process, and crossed off when its program has been reaped; so is every
// directory a test wants gone with it. The keeper holds the only other end
// of a socket; when that end closes, which the kernel does when this
// process ends in any way, it kills every group still named, then removes
// the directories still named and the files in them. It ignores the
// signals a terminal or a runner sends to the test's group, and holds no
// descriptor of the test's but its end of the socket.
constexpr const char* KEEPER_SCRIPT =
    "trap '' INT TERM HUP QUIT PIPE\n"
    "named=' '\n"
    "while read -r word; do\n"
    "  case $word in\n"
    "    +*) named=\"$named${word#+} \" ;;\n"
    "    -*) named=\"${named/ ${word#-} / }\" ;;\n"
    "  esac\n"
    "done\n"
    "for entry in $named; do\n"
    "  case $entry in /*) ;; *) kill -KILL -- \"-$entry\" 2>/dev/null ;; esac\n"
    "done\n"
    "for entry in $named; do\n"
    "  case $entry in /*) rm -f -- \"$entry\"/*; rmdir -- \"$entry\" ;; esac\n"
    "done 2>/dev/null\n";

class GroupKeeper {
  public:
    // Never destroyed: a child may be ended by a static object's
    // destructor (a test process's own btvirt), after this would have gone.
    static GroupKeeper& Instance() {
        static GroupKeeper* keeper = new GroupKeeper;
        return *keeper;
    }

    void Watch(pid_t group) { Tell('+', std::to_string(group)); }
    void Forget(pid_t group) { Tell('-', std::to_string(group)); }
    void Watch(const std::string& directory) { Tell('+', directory); }
    void Forget(const std::string& directory) { Tell('-', directory); }

  private:
    GroupKeeper() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Descriptors the test opened without O_CLOEXEC (a socket a test
        // expects to see closed) must not stay open in the keeper.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // A group of its own, so that a signal for the test's group does not
        // reach it before it has done its work.
        posix_spawnattr_t attributes;
        InAGroupOfItsOwn(&attributes);
        char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("-c"),
                        const_cast<char*>(KEEPER_SCRIPT), nullptr};
        pid_t keeper = -1;
        const int spawned = posix_spawnp(&keeper, "bash", &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            return;
        }
        fd_ = ends[0];
    }

    // One short line per message: written whole, never mixed with another.
    void Tell(char what, const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) {
            return;
        }
        const std::string line = what + entry + "\n";
        if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size())) {
            close(fd_);
            fd_ = -1;
        }
    }

    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exited_) {
        Kill();
    }
    CloseFd(&outFd_);
    CloseFd(&errFd_);
    CloseFd(&pidFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* why) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    InAGroupOfItsOwn(&attributes);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const int spawned =
        posix_spawnp(&pid_, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    if (spawned != 0) {
        pid_ = -1;
        *why = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        CloseFd(&outFd_);
        CloseFd(&errFd_);
        return false;
    }
    GroupKeeper::Instance().Watch(pid_);
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) {
        *why = std::string("pidfd_open: ") + std::strerror(errno);
        Kill();
        return false;
    }
    return true;
}

bool ChildProcess::Collect(Clock::time_point deadline) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (poll(fds, count, left > 0 ? static_cast<int>(left) : 0) <= 0) {
        return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        int* fd = fds[i].fd == outFd_ ? &outFd_ : &errFd_;
        if (Drain(*fd, fd == &outFd_ ? &out_ : &err_) == Drained::Ended) {
            CloseFd(fd);
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::WaitForLine(const std::string& prefix, Clock::time_point deadline,
                               std::string* line) {
    for (;;) {
        std::size_t end;
        while ((end = out_.find('\n', scanned_)) != std::string::npos) {
            const std::string candidate = out_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (candidate.compare(0, prefix.size(), prefix) == 0) {
                *line = candidate;
                return true;
            }
        }
        if (Clock::now() >= deadline || !Collect(deadline)) {
            return false;
        }
    }
}

bool ChildProcess::Wait(Clock::time_point deadline, int* exitCode) {
    if (pid_ <= 0) {
        return false;
    }
    // Output first (a program blocked on a full pipe never ends), then the
    // exit, both within the deadline. A grandchild may keep a pipe open, so
    // the exit is watched through the pidfd, not through the pipes' end.
    while (!exited_) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {pidFd_, POLLIN, 0};
        for (int fd : {outFd_, errFd_}) {
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            Kill();
            return false;
        }
        if (poll(fds, count, static_cast<int>(left)) < 0 && errno != EINTR) {
            Kill();
            return false;
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0) {
                int* fd = fds[i].fd == outFd_ ? &outFd_ : &errFd_;
                if (Drain(*fd, fd == &outFd_ ? &out_ : &err_) == Drained::Ended) {
                    CloseFd(fd);
                }
            }
        }
        if (fds[0].revents != 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            GroupKeeper::Instance().Forget(pid_);
        }
    }
    // What the program wrote just before it ended is still in the pipes.
    for (int* fd : {&outFd_, &errFd_}) {
        Drained drained = Drained::Data;
        while (*fd >= 0 && (drained = Drain(*fd, fd == &outFd_ ? &out_ : &err_)) == Drained::Data) {
        }
        if (drained == Drained::Ended) {
            CloseFd(fd);
        }
    }
    *exitCode = ExitCodeOf(status_);
    return true;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exited_) {
        kill(-pid_, signal);
    }
}

void ChildProcess::Kill() {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
    GroupKeeper::Instance().Forget(pid_);
}

void RemoveWithTheTest(const std::string& directory) {
    if (directory.size() > 1 && directory[0] == '/' &&
        directory.find_first_of(" \t\n*?[") == std::string::npos) {
        GroupKeeper::Instance().Watch(directory);
    }
}

void RemovedBeforeTheTestEnds(const std::string& directory) {
    GroupKeeper::Instance().Forget(directory);
}
