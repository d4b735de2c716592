// The four SetupAPI calls of device discovery, over the installed cards.
// A device information set is a snapshot of the interfaces listed when it
// was made; it lives in the handle table so that a leaked set shows.
#include <strings.h>
#include <cstddef>
#include <cstring>

#include "card.h"
#include "service_call.h"

using standin::ObjectKind;
using standin::Service;
using standin::detail::DeviceInfoSet;
using standin::detail::Find;
using standin::detail::Global;
using standin::detail::ServiceCall;
using standin::detail::State;

namespace {

// The records' sizes as this build lays them out; callers must set cbSize
// to exactly these.
constexpr DWORD INTERFACE_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD DETAIL_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
constexpr DWORD DETAIL_PATH_OFFSET = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
static_assert(sizeof(void*) != 4 || (INTERFACE_DATA_SIZE == 28 && DETAIL_DATA_SIZE == 5),
              "the sizes 32-bit Windows checks");
static_assert(sizeof(void*) != 8 || (INTERFACE_DATA_SIZE == 32 && DETAIL_DATA_SIZE == 8),
              "the sizes 64-bit Windows checks");

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The enumerator is the first component of the instance path behind
// "\\?\", e.g. "root" in \\?\root#btcard#0000#{...}.
bool FromEnumerator(const std::string& path, const char* enumerator) {
    const std::string prefix = "\\\\?\\";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t end = path.find('#', prefix.size());
    const std::string first = path.substr(prefix.size(), end - prefix.size());
    return strcasecmp(first.c_str(), enumerator) == 0;
}

// The set's member an interface data record was filled for, or null.
const DeviceInfoSet::Member* MemberOf(const DeviceInfoSet& set,
                                      const SP_DEVICE_INTERFACE_DATA& data) {
    for (const DeviceInfoSet::Member& member : set.members) {
        if (data.Reserved == reinterpret_cast<ULONG_PTR>(&member)) {
            return &member;
        }
    }
    return nullptr;
}

// Runs body on the set a handle names, under the state's lock, once the
// call has passed an armed fault and the handle is known to name a set.
template <typename Body>
BOOL WithSet(ServiceCall& call, HDEVINFO setHandle, Body body) {
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto set = Find<DeviceInfoSet>(state, setHandle, ObjectKind::DeviceInfoSet);
    if (set == nullptr) {
        call.Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return body(state, *set);
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent,
                                     DWORD flags) {
    ServiceCall call(Service::SetupDiGetClassDevsA);
    if (classGuid != nullptr) {
        call.Record().guid = *classGuid;
    }
    call.Record().enumeratorWasNull = enumerator == nullptr;
    call.Record().parentWasNull = parent == nullptr;
    call.Record().flags = flags;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    if (classGuid == nullptr && !allClasses) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Cards expose device interfaces only; no setup class lists them.
    if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
        for (const auto& card : state.cards) {
            const bool listed = !card->Gone() && (card->present || (flags & DIGCF_PRESENT) == 0);
            const bool ofClass = allClasses || SameGuid(card->interfaceClass, *classGuid);
            const bool ofEnumerator =
                enumerator == nullptr || FromEnumerator(card->path, enumerator);
            if (listed && ofClass && ofEnumerator) {
                set->members.push_back({card->interfaceClass, card->path, card->present});
            }
        }
    }
    HANDLE handle = standin::detail::AddHandle(state, std::move(set));
    call.Record().result = handle;
    call.Succeed();
    return handle;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO setHandle, PSP_DEVINFO_DATA deviceInfo,
                                        const GUID* interfaceClassGuid, DWORD memberIndex,
                                        PSP_DEVICE_INTERFACE_DATA interfaceData) {
    ServiceCall call(Service::SetupDiEnumDeviceInterfaces);
    call.Record().handle = setHandle;
    call.Record().deviceInfoWasNull = deviceInfo == nullptr;
    if (interfaceClassGuid != nullptr) {
        call.Record().guid = *interfaceClassGuid;
    }
    call.Record().memberIndex = memberIndex;
    call.Record().cbSize = interfaceData != nullptr ? interfaceData->cbSize : 0;
    return WithSet(call, setHandle, [&](State&, const DeviceInfoSet& set) -> BOOL {
        // Filtering by one device's SP_DEVINFO_DATA is not offered here.
        if (interfaceData == nullptr || interfaceClassGuid == nullptr || deviceInfo != nullptr) {
            call.Fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (interfaceData->cbSize != INTERFACE_DATA_SIZE) {
            call.Fail(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        DWORD seen = 0;
        for (const DeviceInfoSet::Member& member : set.members) {
            if (!SameGuid(member.interfaceClass, *interfaceClassGuid)) {
                continue;
            }
            if (seen++ == memberIndex) {
                interfaceData->InterfaceClassGuid = member.interfaceClass;
                interfaceData->Flags = member.present ? SPINT_ACTIVE : 0;
                interfaceData->Reserved = reinterpret_cast<ULONG_PTR>(&member);
                call.Succeed();
                return TRUE;
            }
        }
        call.Fail(ERROR_NO_MORE_ITEMS);
        return FALSE;
    });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO setHandle,
                                             PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                             DWORD detailSize, PDWORD requiredSize,
                                             PSP_DEVINFO_DATA deviceInfo) {
    ServiceCall call(Service::SetupDiGetDeviceInterfaceDetailA);
    call.Record().handle = setHandle;
    call.Record().buffer = detail;
    call.Record().size = detailSize;
    call.Record().cbSize = detail != nullptr ? detail->cbSize : 0;
    call.Record().requiredSizeWasNull = requiredSize == nullptr;
    call.Record().deviceInfoWasNull = deviceInfo == nullptr;
    return WithSet(call, setHandle, [&](State&, const DeviceInfoSet& set) -> BOOL {
        if (interfaceData == nullptr || deviceInfo != nullptr) {
            call.Fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (interfaceData->cbSize != INTERFACE_DATA_SIZE) {
            call.Fail(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        const DeviceInfoSet::Member* member = MemberOf(set, *interfaceData);
        if (member == nullptr) {
            call.Fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A block must be absent with size 0, or hold at least the fixed part
        // and a terminator, and say which layout it was made for.
        if (detail == nullptr
                ? detailSize != 0
                : detailSize < DETAIL_PATH_OFFSET + 1 || detail->cbSize != DETAIL_DATA_SIZE) {
            call.Fail(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        const DWORD needed = DETAIL_PATH_OFFSET + static_cast<DWORD>(member->path.size()) + 1;
        if (requiredSize != nullptr) {
            *requiredSize = needed;
        }
        if (detailSize < needed) {
            call.Fail(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, member->path.c_str(), member->path.size() + 1);
        call.Succeed();
        return TRUE;
    });
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO setHandle) {
    ServiceCall call(Service::SetupDiDestroyDeviceInfoList);
    call.Record().handle = setHandle;
    return WithSet(call, setHandle, [&](State& state, const DeviceInfoSet&) -> BOOL {
        standin::detail::RemoveHandle(state, setHandle);
        call.Succeed();
        return TRUE;
    });
}

}  // extern "C"
