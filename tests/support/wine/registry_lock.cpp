#include "registry_lock.h"

namespace {

constexpr char kMutexName[] = "Local\\pcmcia-transport-card-registry";

}  // namespace

bool CardRegistryLock::Acquire(std::chrono::milliseconds limit, std::string* error) {
    if (held_) {
        return true;
    }
    if (mutex_ == nullptr) {
        mutex_ = CreateMutexA(nullptr, FALSE, kMutexName);
        if (mutex_ == nullptr) {
            *error = "CreateMutexA failed with error " + std::to_string(GetLastError());
            return false;
        }
    }
    const DWORD result = WaitForSingleObject(mutex_, static_cast<DWORD>(limit.count()));
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        *error = result == WAIT_TIMEOUT ? "another process kept its cards registered too long"
                                        : "waiting for the card registry failed";
        return false;
    }
    held_ = true;
    return true;
}

void CardRegistryLock::Release() {
    if (held_) {
        ReleaseMutex(mutex_);
        held_ = false;
    }
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}
