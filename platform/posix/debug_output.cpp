// OutputDebugStringA: what a debugger would show, kept for the tests.
#include <mutex>
#include <string>
#include <vector>

#include "standin_control.h"
#include "win32_standin.h"

namespace {

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds it ready.
std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

void WINAPI OutputDebugStringA(LPCSTR text) {
    std::lock_guard<std::mutex> guard(OutputLock());
    // A null text still adds an entry, an empty one.
    Lines().emplace_back(text != nullptr ? text : "");
}

namespace standin {

// Returns a copy, so callers read it without the lock.
std::vector<std::string> DebugOutput() {
    std::lock_guard<std::mutex> guard(OutputLock());
    return Lines();
}

void ClearDebugOutput() {
    std::lock_guard<std::mutex> guard(OutputLock());
    Lines().clear();
}

}  // namespace standin
