// The stand-in's kernel: one lock, one condition for every state change, the
// handle table and the installed cards. Internal to platform/posix.
#ifndef WIN32_STANDIN_STATE_H
#define WIN32_STANDIN_STATE_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin_control.h"

namespace standin::detail {

struct Card;

// A kernel object. Waits look at signalled; an auto-reset object is reset
// by the wait it satisfies.
struct Object {
    explicit Object(ObjectKind objectKind) : kind(objectKind) {}
    virtual ~Object() = default;
    const ObjectKind kind;
    bool signalled = false;
    bool autoReset = false;
    // Threads in a wait that includes this object.
    int waiters = 0;
};

struct EventObject : Object {
    EventObject() : Object(ObjectKind::Event) {}
};

// Signalled for good when the routine returns.
struct ThreadObject : Object {
    ThreadObject() : Object(ObjectKind::Thread) {}
};

// Whether the calling thread was started by CreateThread.
bool OnCreatedThread();
// Ends the calling created thread where it stands, as ExitThread does: the
// routine's frames are left as they are, nothing in them is unwound or run,
// and the thread's book-keeping ends as after a return. Only on a thread
// that OnCreatedThread says CreateThread started.
[[noreturn]] void EndCreatedThread();

// An open card. Like a Windows file object it is reset when an I/O starts
// and signalled when an I/O without an event of its own completes.
struct FileObject : Object {
    FileObject() : Object(ObjectKind::File) {}
    std::shared_ptr<Card> card;
    DWORD access = 0;
    DWORD sharing = 0;
};

// A snapshot of the interfaces present when the set was made.
struct DeviceInfoSet : Object {
    DeviceInfoSet() : Object(ObjectKind::DeviceInfoSet) {}
    struct Member {
        GUID interfaceClass;
        std::string path;
        bool present;
    };
    std::vector<Member> members;
};

// The state's one condition, and the waits that sleep in poll() on a
// stream card instead of on it (stream_card.cpp): each has a wake
// descriptor here, and a change wakes those too.
class ChangeSignal {
  public:
    // Lock held, as for every change.
    void notify_all();
    void wait(std::unique_lock<std::mutex>& lock) { condition_.wait(lock); }
    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        condition_.wait(lock, ready);
    }
    template <typename TimePoint>
    std::cv_status wait_until(std::unique_lock<std::mutex>& lock, const TimePoint& deadline) {
        return condition_.wait_until(lock, deadline);
    }
    template <typename Duration, typename Ready>
    bool wait_for(std::unique_lock<std::mutex>& lock, const Duration& limit, Ready ready) {
        return condition_.wait_for(lock, limit, ready);
    }
    // Lock held.
    void AddPoller(int wakeDescriptor) { pollers_.push_back(wakeDescriptor); }
    void RemovePoller(int wakeDescriptor);

  private:
    std::condition_variable condition_;
    std::vector<int> pollers_;
};

struct State {
    std::mutex mutex;
    // Notified on every change a waiter may be waiting for.
    ChangeSignal changed;

    std::map<std::uint32_t, std::shared_ptr<Object>> handles;
    std::vector<std::uint32_t> freedHandles;  // reused last freed first, as Windows does
    std::uint32_t nextHandle = 0x100;

    std::vector<std::shared_ptr<Card>> cards;  // installed, in installation order
    CardId nextCardId = 1;
    unsigned cardsInstalledSinceReset = 0;

    // Threads in WaitUntil, which any change may satisfy.
    int conditionWaiters = 0;

    std::size_t runningThreads = 0;
    std::size_t moduleReferences = 0;
    // Taken before a Reset and not released yet: a thread that outlived
    // the Reset may still release them.
    std::size_t forgottenModuleReferences = 0;
    std::uint64_t nextIoId = 1;
};

// Never destroyed: threads the tests leave behind may still use it at exit.
State& Global();

// All of these expect the lock held.
HANDLE AddHandle(State& state, std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(State& state, HANDLE handle);
// The table's entry for handle, or null; no reference is taken.
const std::shared_ptr<Object>* FindEntry(State& state, HANDLE handle);
std::shared_ptr<Object> RemoveHandle(State& state, HANDLE handle);

template <typename T>
std::shared_ptr<T> Find(State& state, HANDLE handle, ObjectKind kind) {
    const std::shared_ptr<Object>* object = FindEntry(state, handle);
    if (object == nullptr || (*object)->kind != kind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(*object);
}

// Waits until one (or, with waitAll, every) object is signalled and
// consumes the auto-reset ones that satisfied it. Returns WAIT_OBJECT_0 + i
// or WAIT_TIMEOUT.
DWORD WaitForObjects(std::unique_lock<std::mutex>& lock,
                     const std::vector<std::shared_ptr<Object>>& objects, bool waitAll,
                     DWORD milliseconds);

// Lock held. After object became signalled: wakes the waits it may end,
// and no others (a thread woken for nothing costs a switch each time).
void NotifySignalled(State& state, const Object& object);
// Lock held. After a change that signals no object: wakes the WaitUntil
// callers only.
void NotifyConditionWaiters(State& state);

// Waits on the state's condition until ready() holds; false after limit.
template <typename Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit, Ready ready) {
    State& state = Global();
    ++state.conditionWaiters;
    const bool satisfied = state.changed.wait_for(lock, limit, ready);
    --state.conditionWaiters;
    return satisfied;
}

}  // namespace standin::detail

#endif  // WIN32_STANDIN_STATE_H
