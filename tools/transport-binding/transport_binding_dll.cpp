// Windows: the DLL is loaded at run time and its exports found by name or
// by ordinal.
#include <windows.h>

#include "transport_binding.h"

namespace {

HMODULE loadedLibrary = nullptr;

// The system's text for error, one line, with the file in place of "%1".
std::string SystemMessage(DWORD error, const std::string& file) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "the system has no text for this error";
    }
    std::string message(text, length);
    LocalFree(text);
    for (char& c : message) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    const std::size_t insert = message.find("%1");
    if (insert != std::string::npos) {
        message.replace(insert, 2, file);
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Where LoadLibraryA looked: the path made absolute, or for a bare name the
// program's own directory first and then the system's DLL search path.
std::string PlacesTried(const std::string& libraryPath) {
    if (libraryPath.find_first_of("\\/") == std::string::npos) {
        char program[MAX_PATH] = {};
        std::string directory = "the program's directory";
        const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            directory = std::string(program, length);
            directory.erase(directory.find_last_of("\\/") + 1);
        }
        return libraryPath + " (looked in " + directory + ", then the DLL search path)";
    }
    char full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(libraryPath.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : libraryPath;
}

// Finds each export by its name or by its ordinal (the alphabetical order of
// the names, from 1, as the .def file numbers them).
class Resolver {
  public:
    Resolver(HMODULE library, TransportBinding binding) : library_(library), binding_(binding) {}

    template <typename Function>
    bool Resolve(const char* name, WORD ordinal, Function* function, std::string* error) {
        const FARPROC address = binding_ == TransportBinding::DllByName
                                    ? GetProcAddress(library_, name)
                                    : GetProcAddress(library_, MAKEINTRESOURCEA(ordinal));
        if (address == nullptr) {
            *error = binding_ == TransportBinding::DllByName
                         ? std::string("the library exports no ") + name
                         : "the library exports nothing at " + std::string(name) + "'s ordinal " +
                               std::to_string(ordinal);
            return false;
        }
        *function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
        return true;
    }

  private:
    HMODULE library_;
    TransportBinding binding_;
};

}  // namespace

void SetTransportCapture(const std::string& path) {
    // The DLL reads the process's environment block, not the C runtime's copy.
    SetEnvironmentVariableA("PCMCIA_TRANSPORT_CAPTURE", path.c_str());
}

bool BindTransport(TransportBinding binding, const std::string& libraryPath,
                   TransportEntryPoints* api, std::string* error) {
    *api = TransportEntryPoints{};
    if (binding == TransportBinding::Linked) {
        *error = "Windows programs reach the library only through the DLL";
        return false;
    }
    HMODULE library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        const DWORD failure = GetLastError();
        *error = "cannot load " + PlacesTried(libraryPath) + ": " +
                 SystemMessage(failure, libraryPath) + " (error " + std::to_string(failure) + ")";
        return false;
    }
    TransportEntryPoints found;
    Resolver resolver(library, binding);
    if (!resolver.Resolve("OpenCommPort", 3, &found.OpenCommPort, error) ||
        !resolver.Resolve("ConfigCommPort", 2, &found.ConfigCommPort, error) ||
        !resolver.Resolve("CloseCommPort", 1, &found.CloseCommPort, error) ||
        !resolver.Resolve("RegisterAddRcvData", 4, &found.RegisterAddRcvData, error) ||
        !resolver.Resolve("RegisterHandleRcvData", 5, &found.RegisterHandleRcvData, error) ||
        !resolver.Resolve("SendDataToInt", 6, &found.SendDataToInt, error)) {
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
