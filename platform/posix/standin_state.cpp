#include "standin_state.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "card.h"

namespace standin::detail {

namespace {

// The lock is taken for a few microseconds at a time by every thread that
// does I/O; a thread that finds it held spins a little before it sleeps,
// instead of paying two switches for a wait shorter than one (glibc's
// adaptive mutex). std::mutex is glibc's default mutex underneath.
State* NewState() {
    State* state = new State;
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_t adaptive;
    pthread_mutexattr_init(&adaptive);
    pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_t* native = state->mutex.native_handle();
    // A live mutex must not be initialised again, so the default one is destroyed first. This can
    // be done only here, before another thread can see the state.
    pthread_mutex_destroy(native);
    pthread_mutex_init(native, &adaptive);
    pthread_mutexattr_destroy(&adaptive);
#endif
    return state;
}

}  // namespace

void ChangeSignal::notify_all() {
    condition_.notify_all();
    for (const int poller : pollers_) {
        const std::uint64_t one = 1;
        // An eventfd that cannot take more is already readable.
        [[maybe_unused]] const ssize_t ignored = write(poller, &one, sizeof one);
    }
}

void ChangeSignal::RemovePoller(int wakeDescriptor) {
    pollers_.erase(std::remove(pollers_.begin(), pollers_.end(), wakeDescriptor), pollers_.end());
}

State& Global() {
    static State* state = NewState();
    return *state;
}

// Values start at 0x100 and step by 4. After 0x100 and 0x104 are handed out and 0x100 is removed,
// the next object gets 0x100 again, so a stale handle can name a new object.
HANDLE AddHandle(State& state, std::shared_ptr<Object> object) {
    std::uint32_t value;
    if (!state.freedHandles.empty()) {
        value = state.freedHandles.back();
        state.freedHandles.pop_back();
    } else {
        value = state.nextHandle;
        state.nextHandle += 4;
    }
    state.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

namespace {

bool HandleValue(HANDLE handle, std::uint32_t* value) {
    const auto raw = reinterpret_cast<std::uintptr_t>(handle);
    // Checked before narrowing to the 32-bit key: 0x100000100 would otherwise be cut to 0x100 and
    // match another object's entry.
    if (raw == 0 || raw > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<std::uint32_t>(raw);
    return true;
}

}  // namespace

const std::shared_ptr<Object>* FindEntry(State& state, HANDLE handle) {
    std::uint32_t value;
    if (!HandleValue(handle, &value)) {
        return nullptr;
    }
    auto found = state.handles.find(value);
    return found != state.handles.end() ? &found->second : nullptr;
}

std::shared_ptr<Object> FindObject(State& state, HANDLE handle) {
    const std::shared_ptr<Object>* entry = FindEntry(state, handle);
    return entry != nullptr ? *entry : nullptr;
}

std::shared_ptr<Object> RemoveHandle(State& state, HANDLE handle) {
    std::uint32_t value;
    if (!HandleValue(handle, &value)) {
        return nullptr;
    }
    auto found = state.handles.find(value);
    if (found == state.handles.end()) {
        return nullptr;
    }
    // Taken out before the erase, so the caller decides when this reference goes.
    std::shared_ptr<Object> object = std::move(found->second);
    state.handles.erase(found);
    state.freedHandles.push_back(value);
    return object;
}

namespace {

// Index of the object that satisfies the wait, or -1.
int Satisfied(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll) {
    // With waitAll the result is 0 or -1, and an empty list counts as satisfied. Otherwise the
    // lowest signalled index wins.
    if (waitAll) {
        for (const auto& object : objects) {
            if (!object->signalled) {
                return -1;
            }
        }
        return 0;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signalled) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Consume(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll, int index) {
    if (waitAll) {
        for (const auto& object : objects) {
            if (object->autoReset) {
                object->signalled = false;
            }
        }
    } else if (objects[static_cast<std::size_t>(index)]->autoReset) {
        objects[static_cast<std::size_t>(index)]->signalled = false;
    }
}

}  // namespace

// One condition serves every kind of wait, so waking a single thread could pick one that waits for
// something else.
void NotifySignalled(State& state, const Object& object) {
    if (object.waiters > 0 || state.conditionWaiters > 0) {
        state.changed.notify_all();
    }
}

void NotifyConditionWaiters(State& state) {
    if (state.conditionWaiters > 0) {
        state.changed.notify_all();
    }
}

namespace {

// Counts the waiting thread on each object it waits for, while it waits.
class WaitingOn {
  public:
    // Needs the lock held, and keeps only a reference, so the list must outlive the wait.
    explicit WaitingOn(const std::vector<std::shared_ptr<Object>>& objects) : objects_(objects) {
        for (const auto& object : objects_) {
            ++object->waiters;
        }
    }
    ~WaitingOn() {
        for (const auto& object : objects_) {
            --object->waiters;
        }
    }
    WaitingOn(const WaitingOn&) = delete;
    WaitingOn& operator=(const WaitingOn&) = delete;

  private:
    const std::vector<std::shared_ptr<Object>>& objects_;
};

}  // namespace

DWORD WaitForObjects(std::unique_lock<std::mutex>& lock,
                     const std::vector<std::shared_ptr<Object>>& objects, bool waitAll,
                     DWORD milliseconds) {
    State& state = Global();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const WaitingOn counted(objects);
    // A test may be waiting for this wait to start.
    NotifyConditionWaiters(state);
    for (;;) {
        const int index = Satisfied(objects, waitAll);
        if (index >= 0) {
            Consume(objects, waitAll, index);
            return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        }
        // A wait that a stream card's read would end waits on the stream
        // itself, and reads what comes on this thread.
        const StreamWait streamWait =
            WaitOnStreamRead(lock, objects, milliseconds == INFINITE ? nullptr : &deadline);
        if (streamWait == StreamWait::Woken) {
            continue;
        }
        if (streamWait == StreamWait::TimedOut) {
            if (Satisfied(objects, waitAll) < 0) {
                return WAIT_TIMEOUT;
            }
            continue;
        }
        if (milliseconds == INFINITE) {
            state.changed.wait(lock);
        } else if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                   Satisfied(objects, waitAll) < 0) {
            return WAIT_TIMEOUT;
        }
    }
}

}  // namespace standin::detail
