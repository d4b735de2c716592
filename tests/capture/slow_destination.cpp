/*
 * Gives a test a pipe for something else to write to, and drains it on one thread at a pace the
 * test can change while it runs. The constructor only makes the pipe; StartReading starts
 * ReadLoop, which appends each piece to bytes_ under mutex_ and then adds its length to read_. The
 * rate, the vanishing point and the quit flag are atomics read again on each pass, so a change
 * takes effect by the next piece. When ReadLoop leaves its loop it shuts the reading end first and
 * sets ended_ last.
 */
#include "slow_destination.h"

#include <algorithm>

#include "capture_switch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Pieces read in each tenth of a second at a given rate.
constexpr auto TICK = std::chrono::milliseconds(100);
constexpr std::size_t FAST_PIECE = 64 * 1024;
}  // namespace

#if defined(_WIN32)

namespace {
HANDLE AsHandle(intptr_t end) { return reinterpret_cast<HANDLE>(end); }
}  // namespace

SlowDestination::SlowDestination(const std::string& name) {
    path_ = "\\\\.\\pipe\\pcmcia-capture-" + name + "-" + std::to_string(GetCurrentProcessId());
    // One instance, inbound, and as little buffer as the system allows: a
    // writer waits for the reader as soon as it has written a little.
    const HANDLE pipe =
        CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 1, 0, nullptr);
    made_ = pipe != INVALID_HANDLE_VALUE;
    end_ = reinterpret_cast<intptr_t>(pipe);
}

SlowDestination::~SlowDestination() {
    quit_.store(true);
    if (made_) {
        // Ends a read or a wait for the writer.
        CancelIoEx(AsHandle(end_), nullptr);
        DisconnectNamedPipe(AsHandle(end_));
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    // Closed only after the join, because ReadLoop works on its own copy of this handle until it
    // returns.
    if (made_) {
        CloseHandle(AsHandle(end_));
    }
}

void SlowDestination::ReadLoop() {
    const HANDLE pipe = AsHandle(end_);
    // ERROR_PIPE_CONNECTED means that the writer came before this call, which is as good as a
    // connection. After any other failure the destination ends without bytes.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        ended_.store(true);
        return;
    }
    std::vector<uint8_t> piece(FAST_PIECE);
    while (!quit_.load() && read_.load() < vanishAfter_.load()) {
        const std::size_t rate = rate_.load();
        // A tenth of the rate, followed by one TICK of sleep: 4000 bytes a second gives pieces of
        // 400, and a rate of 5 gives 1 instead of 0.
        std::size_t want = rate == 0 ? FAST_PIECE : std::max<std::size_t>(rate / 10, 1);
        want = std::min(want, vanishAfter_.load() - read_.load());
        DWORD got = 0;
        if (!ReadFile(pipe, piece.data(), static_cast<DWORD>(std::min(want, piece.size())), &got,
                      nullptr) ||
            got == 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            bytes_.insert(bytes_.end(), piece.begin(), piece.begin() + got);
        }
        read_.fetch_add(got);
        if (rate != 0) {
            std::this_thread::sleep_for(TICK);
        }
    }
    DisconnectNamedPipe(pipe);
    ended_.store(true);
}

#else

SlowDestination::SlowDestination(const std::string& name) {
    path_ = TemporaryCapturePath(name) + ".fifo";
    // mkfifo fails on a name that exists, so a FIFO left at this path has to go first.
    unlink(path_.c_str());
    made_ = mkfifo(path_.c_str(), 0600) == 0;
}

SlowDestination::~SlowDestination() {
    quit_.store(true);
    if (reader_.joinable()) {
        reader_.join();
    }
    if (end_ >= 0) {
        close(static_cast<int>(end_));
    }
    unlink(path_.c_str());
}

void SlowDestination::ReadLoop() {
    const int fd = static_cast<int>(end_);
    std::vector<uint8_t> piece(FAST_PIECE);
    bool writerSeen = false;
    while (!quit_.load() && read_.load() < vanishAfter_.load()) {
        pollfd ready{fd, POLLIN, 0};
        // Waits at most 20 ms, so that quit_ is looked at even when no bytes come; the
        // destructor's join depends on it.
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        const std::size_t rate = rate_.load();
        std::size_t want = rate == 0 ? FAST_PIECE : std::max<std::size_t>(rate / 10, 1);
        // With a vanishing point of 100000 and 65536 bytes read, at most 34464 more are asked for.
        want = std::min(want, vanishAfter_.load() - read_.load());
        const ssize_t got = read(fd, piece.data(), std::min(want, piece.size()));
        if (got < 0) {
            continue;
        }
        if (got == 0) {
            // No writer: not yet, or no longer.
            if (writerSeen) {
                break;
            }
            // poll can report a FIFO without a writer as ready at once; the pause keeps the loop
            // from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        writerSeen = true;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            bytes_.insert(bytes_.end(), piece.begin(), piece.begin() + got);
        }
        read_.fetch_add(static_cast<std::size_t>(got));
        if (rate != 0) {
            std::this_thread::sleep_for(TICK);
        }
    }
    // Gone: a writer now finds no reader.
    close(fd);
    // Tells the destructor that the descriptor is closed already. It looks at end_ only after the
    // join, so the plain field needs no lock.
    end_ = -1;
    ended_.store(true);
}

#endif

void SlowDestination::StartReading(std::size_t bytesPerSecond) {
    rate_.store(bytesPerSecond);
#if !defined(_WIN32)
    // Open for reading before the writer comes, so that its open finds a
    // reader.
    end_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (end_ < 0) {
        // No thread will run to set this, and WaitForEnd would otherwise use up its whole limit.
        ended_.store(true);
        return;
    }
#endif
    reader_ = std::thread([this] { ReadLoop(); });
}

bool SlowDestination::WaitForEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<uint8_t> SlowDestination::Bytes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_;
}
