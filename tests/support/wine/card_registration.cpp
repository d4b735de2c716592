/*
 * Registers a card's device and interface through SetupAPI, removes them again and lists the paths
 * that count as present. RegisterCard first runs RegisterDevice, which yields the interface path,
 * and then MarkPresent, which derives a registry key from that path. The result lives in the
 * registry and not in this code, so it outlasts the process until RemoveCard or RemoveAllCards
 * deletes it. The public functions that can fail return false and put the reason in the caller's
 * error string, which must not be null.
 */
#include "card_registration.h"

#include <setupapi.h>

#include <cstdio>

#include "pcmcia_transport.h"

namespace {

constexpr char kClassKey[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\" CARD_INTERFACE_GUID_TEXT;
// Parent key of the devices CardInstanceId names, so the two spellings of ROOT\BTCARD must change
// together.
constexpr char kEnumeratorKey[] = "System\\CurrentControlSet\\Enum\\ROOT\\BTCARD";
constexpr char kPathPrefix[] = "\\\\?\\";

// Reads GetLastError itself, so it has to run straight after the failed call, before any cleanup
// that could replace the error code.
std::string Failure(const char* call) {
    char text[96];
    snprintf(text, sizeof text, "%s failed with error %lu", call, GetLastError());
    return text;
}

// The interface's key under the class key is its path with \\?\ written
// ##?#; "Linked" under its Control key is what makes DIGCF_PRESENT report it.
std::string ControlKeyOf(const std::string& interfacePath) {
    // sizeof counts the terminator, so sizeof kPathPrefix - 1 is 4 and substr drops just the
    // prefix: \\?\abc gives the class key followed by \##?#abc\#\Control. The path is expected to
    // start with that prefix.
    return std::string(kClassKey) + "\\##?#" + interfacePath.substr(sizeof kPathPrefix - 1) +
           "\\#\\Control";
}

// Registry calls return their error code instead of setting the last error, so the messages here
// are built from result and not with Failure.
bool MarkPresent(const std::string& interfacePath, std::string* error) {
    HKEY control = nullptr;
    // An existing key is opened, a missing one created. Options of 0 make a new key non-volatile:
    // it stays until it is deleted.
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ControlKeyOf(interfacePath).c_str(), 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &control, nullptr);
    if (result != ERROR_SUCCESS) {
        *error = "cannot create the interface's Control key: error " + std::to_string(result);
        return false;
    }
    const DWORD linked = 1;
    result = RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                            sizeof linked);
    // Closed before result is looked at, so the failing path releases the key too.
    RegCloseKey(control);
    if (result != ERROR_SUCCESS) {
        *error = "cannot set Linked: error " + std::to_string(result);
        return false;
    }
    return true;
}

bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData, std::string* path) {
    DWORD size = 0;
    // Asked without a buffer, the call fails by design and only reports the size it needs. If it
    // cannot even do that, size stays 0 and the next check catches it.
    SetupDiGetDeviceInterfaceDetailA(set, interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return false;
    }
    std::vector<char> block(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    // cbSize is the size of the fixed structure, not of the block; the path runs on past the
    // structure into the rest of the block.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, interfaceData, detail, size, nullptr, nullptr)) {
        return false;
    }
    *path = detail->DevicePath;
    return true;
}

// Each step needs the one before it, hence the else-if chain: the first failure sets error and
// skips the rest. Once the device is registered, a later failure removes it again.
bool RegisterDevice(int slot, std::string* interfacePath, std::string* error) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&CARD_INTERFACE_GUID, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        *error = Failure("SetupDiCreateDeviceInfoList");
        return false;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    bool registered = false;
    // Without DICD_GENERATE_ID in the flags the name is taken as the complete instance ID, which
    // lets RemoveCard find the device later.
    if (!SetupDiCreateDeviceInfoA(set, CardInstanceId(slot).c_str(), &CARD_INTERFACE_GUID, nullptr,
                                  nullptr, 0, &device)) {
        *error = Failure("SetupDiCreateDeviceInfoA");
    } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
        *error = Failure("SetupDiRegisterDeviceInfo");
    } else if (!SetupDiCreateDeviceInterfaceA(set, &device, &CARD_INTERFACE_GUID, nullptr, 0,
                                              &interfaceData)) {
        *error = Failure("SetupDiCreateDeviceInterfaceA");
        SetupDiRemoveDevice(set, &device);
    } else if (!InterfacePath(set, &interfaceData, interfacePath)) {
        *error = Failure("SetupDiGetDeviceInterfaceDetailA");
        SetupDiRemoveDevice(set, &device);
    } else {
        registered = true;
    }
    // Frees only the in-memory set; a registered device stays registered.
    SetupDiDestroyDeviceInfoList(set);
    return registered;
}

// RegDeleteTreeA, but a key that is not there is no failure.
bool DeleteKeyTree(const std::string& path, std::string* error) {
    const LONG result = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        *error = "cannot delete " + path + ": error " + std::to_string(result);
        return false;
    }
    if (result == ERROR_SUCCESS) {
        // RegDeleteTree empties the key; the key itself goes separately.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
    }
    return true;
}

}  // namespace

// Slot 12 gives ROOT\BTCARD\0012. Registration and removal both build the name here, so they agree
// on the device.
std::string CardInstanceId(int slot) {
    char text[32];
    snprintf(text, sizeof text, "ROOT\\BTCARD\\%04d", slot);
    return text;
}

bool RegisterCard(int slot, std::string* interfacePath, std::string* error, CardPresence presence) {
    if (!RegisterDevice(slot, interfacePath, error)) {
        return false;
    }
    if (presence == CardPresence::Present && !MarkPresent(*interfacePath, error)) {
        // The undo gets a string of its own, so error keeps the reason MarkPresent gave.
        std::string ignored;
        RemoveCard(slot, &ignored);
        return false;
    }
    return true;
}

// Opens the device by name in a fresh, empty set. A slot that has no device is reported as a
// failure.
bool RemoveCard(int slot, std::string* error) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&CARD_INTERFACE_GUID, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        *error = Failure("SetupDiCreateDeviceInfoList");
        return false;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    bool removed = true;
    if (!SetupDiOpenDeviceInfoA(set, CardInstanceId(slot).c_str(), nullptr, 0, &device)) {
        *error = Failure("SetupDiOpenDeviceInfoA");
        removed = false;
    } else if (!SetupDiRemoveDevice(set, &device)) {
        *error = Failure("SetupDiRemoveDevice");
        removed = false;
    }
    SetupDiDestroyDeviceInfoList(set);
    return removed;
}

bool RemoveAllCards(std::string* error) {
    bool removed = true;
    // DIGCF_PRESENT is left out on purpose, so that interfaces never marked present are found as
    // well.
    HDEVINFO set =
        SetupDiGetClassDevsA(&CARD_INTERFACE_GUID, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            if (!SetupDiRemoveDevice(set, &device)) {
                *error = Failure("SetupDiRemoveDevice");
                // One device that cannot be removed does not end the loop; error keeps the last
                // failure.
                removed = false;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    // What SetupAPI may leave behind: the class key, and the enumerator key
    // of devices whose registration was cut short.
    removed = DeleteKeyTree(kClassKey, error) && removed;
    // The call stands to the left of &&, so this key is deleted even when an earlier step has
    // failed.
    removed = DeleteKeyTree(kEnumeratorKey, error) && removed;
    return removed;
}

// An enumeration that cannot start gives an empty list, the same as no cards, and an interface
// whose path cannot be read is left out.
std::vector<std::string> PresentCardPaths() {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&CARD_INTERFACE_GUID, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD index = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &CARD_INTERFACE_GUID, index, &interfaceData);
         ++index) {
        std::string path;
        if (InterfacePath(set, &interfaceData, &path)) {
            paths.push_back(path);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::wstring NtNameOfPath(const std::string& interfacePath) {
    const std::string name = "\\??\\" + interfacePath.substr(sizeof kPathPrefix - 1);
    // Widens char by char, which is right for ASCII paths only.
    return std::wstring(name.begin(), name.end());
}
