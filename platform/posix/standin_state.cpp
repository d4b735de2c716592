#include "standin_state.h"

#include <chrono>

namespace standin::detail {

State& Global() {
    static State* state = new State;
    return *state;
}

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
    if (raw == 0 || raw > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<std::uint32_t>(raw);
    return true;
}

}  // namespace

std::shared_ptr<Object> FindObject(State& state, HANDLE handle) {
    std::uint32_t value;
    if (!HandleValue(handle, &value)) {
        return nullptr;
    }
    auto found = state.handles.find(value);
    return found != state.handles.end() ? found->second : nullptr;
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
    std::shared_ptr<Object> object = std::move(found->second);
    state.handles.erase(found);
    state.freedHandles.push_back(value);
    return object;
}

namespace {

// Index of the object that satisfies the wait, or -1.
int Satisfied(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll) {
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

DWORD WaitForObjects(std::unique_lock<std::mutex>& lock,
                     const std::vector<std::shared_ptr<Object>>& objects, bool waitAll,
                     DWORD milliseconds) {
    State& state = Global();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const int index = Satisfied(objects, waitAll);
        if (index >= 0) {
            Consume(objects, waitAll, index);
            return WAIT_OBJECT_0 + static_cast<DWORD>(index);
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
