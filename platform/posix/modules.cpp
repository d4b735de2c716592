// GetModuleHandleExA and FreeLibraryAndExitThread on the one module the
// stand-in models, the library's, and the count of its references.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "service_call.h"
#include "standin_state.h"

using standin::Service;
using standin::detail::Global;
using standin::detail::ServiceCall;
using standin::detail::State;

namespace {

// Where a DLL's image usually starts; a module handle is its image base.
const HMODULE THE_LIBRARY = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x10000000u));

// Pinning is not modelled: nothing here needs it.
constexpr DWORD KNOWN_FLAGS =
    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;

// Whether the address lies in one of the process's loaded images, as the
// addresses of code and static data do.
bool InLoadedImage(const void* address) {
    Dl_info info;
    return address != nullptr && dladdr(address, &info) != 0;
}

[[noreturn]] void Abort(const char* caller, const char* why) {
    std::fprintf(stderr, "win32 stand-in: %s %s\n", caller, why);
    std::abort();
}

// Gives back one reference to the library. Releasing one that was never
// taken would unload the library under its host: that stops the run.
void ReleaseReference(const char* caller) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.moduleReferences > 0) {
        --state.moduleReferences;
    } else if (state.forgottenModuleReferences > 0) {
        --state.forgottenModuleReferences;
    } else {
        Abort(caller, "released a module reference that was never taken");
    }
}

}  // namespace

extern "C" {

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
    ServiceCall call(Service::GetModuleHandleExA);
    call.Record().flags = flags;
    call.Record().address = moduleName;
    if (module != nullptr) {
        *module = nullptr;
    }
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    if (module == nullptr || (flags & ~KNOWN_FLAGS) != 0) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || !InLoadedImage(moduleName)) {
        call.Fail(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        ++state.moduleReferences;
    }
    *module = THE_LIBRARY;
    call.Record().module = THE_LIBRARY;
    call.Succeed();
    return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) {
    if (!standin::detail::OnCreatedThread()) {
        Abort("FreeLibraryAndExitThread", "called on a thread that CreateThread did not start");
    }
    {
        ServiceCall call(Service::FreeLibraryAndExitThread);
        call.Record().module = module;
        call.Record().exitCode = exitCode;
        if (call.Faulted()) {
            call.Fail(call.InjectedError());
        } else if (module != THE_LIBRARY) {
            call.Fail(ERROR_MOD_NOT_FOUND);
        } else {
            ReleaseReference("FreeLibraryAndExitThread");
            call.Succeed();
        }
    }
    standin::detail::EndCreatedThread();
}

// Not counted or recorded as a service: the library calls it only to give
// back a reference it could not hand to a thread.
BOOL WINAPI FreeLibrary(HMODULE module) {
    if (module != THE_LIBRARY) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ReleaseReference("FreeLibrary");
    return TRUE;
}

}  // extern "C"

namespace standin {

std::size_t ModuleReferenceCount() {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.moduleReferences;
}

}  // namespace standin
