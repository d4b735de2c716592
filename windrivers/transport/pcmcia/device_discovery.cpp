/*
 * Finds a present device by its interface class through SetupAPI and opens it. OpenDeviceInterface
 * owns the device information set, while OpenMember turns one member of it into a path and then a
 * handle. Failures travel up as null until OpenFirstCard changes them to INVALID_HANDLE_VALUE.
 */
#include "device_discovery.h"

#include <cstring>

#include "shared_heap.h"

#if defined(_WIN32) && !defined(_WIN64)
// SetupAPI checks cbSize against the sizes of the 32-bit records.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "32-bit interface data record");
// Four bytes of cbSize and one character of DevicePath, unpadded; ordinary 4-byte packing would
// make it 8.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5, "32-bit detail record, fixed part");
#endif

namespace {

constexpr DWORD CARD_ACCESS = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD CARD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
// With the overlapped flag, each read or write on this handle has to supply an OVERLAPPED.
constexpr DWORD CARD_FLAGS = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;

// Everything after the device information set has been obtained; the caller
// destroys the set whatever this returns.
HANDLE OpenMember(HDEVINFO set, const GUID* interfaceGuid, DWORD memberIndex, char* pathOut,
                  std::size_t pathSize) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, interfaceGuid, memberIndex, &interfaceData)) {
        return nullptr;
    }

    // The size query always "fails" with ERROR_INSUFFICIENT_BUFFER; only the
    // size it reports matters.
    DWORD detailSize = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &detailSize, nullptr);
    // Still zero means the query failed for another reason, and there is no size to allocate.
    if (detailSize == 0) {
        return nullptr;
    }

    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(SharedHeapAllocate(detailSize));
    if (detail == nullptr) {
        return nullptr;
    }
    // This is the size of the fixed part, not detailSize: SetupAPI uses it to check the record's
    // layout and refuses other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

    HANDLE device = nullptr;
    if (SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, detailSize, nullptr,
                                         nullptr)) {
        device = CreateFileA(detail->DevicePath, CARD_ACCESS, CARD_SHARING, nullptr, OPEN_EXISTING,
                             CARD_FLAGS, nullptr);
        // CreateFileA's failure value is not null, so it is converted to keep null the one failure
        // result here.
        if (device == INVALID_HANDLE_VALUE) {
            device = nullptr;
        } else if (pathOut != nullptr && pathSize > 0) {
            std::strncpy(pathOut, detail->DevicePath, pathSize - 1);
            // strncpy writes no zero when the path fills the space: with pathSize 8 it copies 7
            // characters, and this ends them at index 7.
            pathOut[pathSize - 1] = '\0';
        }
    }
    // DevicePath lies inside this block, so it is released only after the open and the copy.
    SharedHeapRelease(detail);
    return device;
}

}  // namespace

HANDLE OpenDeviceInterface(const GUID* interfaceGuid, DWORD memberIndex, char* pathOut,
                           std::size_t pathSize) {
    HDEVINFO set = SetupDiGetClassDevsA(interfaceGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HANDLE device = OpenMember(set, interfaceGuid, memberIndex, pathOut, pathSize);
    // The open handle does not depend on the set, so the set goes on success and failure alike.
    SetupDiDestroyDeviceInfoList(set);
    return device;
}

HANDLE OpenFirstCard(char* pathOut, std::size_t pathSize) {
    HANDLE device = OpenDeviceInterface(&CARD_INTERFACE_GUID, 0, pathOut, pathSize);
    return device != nullptr ? device : INVALID_HANDLE_VALUE;
}
