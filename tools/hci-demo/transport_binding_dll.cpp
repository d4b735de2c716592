// Windows: the DLL is loaded at run time and its exports found by name.
#include <windows.h>

#include "transport_binding.h"

namespace {

HMODULE loadedLibrary = nullptr;

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function* function, std::string* error) {
    FARPROC address = GetProcAddress(library, name);
    if (address == nullptr) {
        *error = std::string("the library exports no ") + name;
        return false;
    }
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

bool BindTransport(const std::string& libraryPath, TransportEntryPoints* api, std::string* error) {
    HMODULE library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        *error = "cannot load " + libraryPath + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    TransportEntryPoints found;
    if (!Resolve(library, "OpenCommPort", &found.OpenCommPort, error) ||
        !Resolve(library, "ConfigCommPort", &found.ConfigCommPort, error) ||
        !Resolve(library, "CloseCommPort", &found.CloseCommPort, error) ||
        !Resolve(library, "RegisterAddRcvData", &found.RegisterAddRcvData, error) ||
        !Resolve(library, "RegisterHandleRcvData", &found.RegisterHandleRcvData, error) ||
        !Resolve(library, "SendDataToInt", &found.SendDataToInt, error)) {
        FreeLibrary(library);
        return false;
    }
    loadedLibrary = library;
    *api = found;
    return true;
}

void UnbindTransport() {
    if (loadedLibrary != nullptr) {
        FreeLibrary(loadedLibrary);
        loadedLibrary = nullptr;
    }
}
