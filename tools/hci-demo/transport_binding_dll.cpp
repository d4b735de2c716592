// Windows: the DLL is loaded at run time and its exports found by name.
#include <windows.h>

#include "transport_binding.h"

namespace {

// Set once every entry point has been found, and null while nothing is bound.
HMODULE loadedLibrary = nullptr;

// The system's text for error, one line, with the file in place of "%1".
std::string SystemMessage(DWORD error, const std::string& file) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in text,
    // hence the cast; LocalFree releases it below. IGNORE_INSERTS leaves "%1" in place, since no
    // arguments are passed for it.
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
    // "%1 is not valid.\r\n" with the file a.dll becomes "a.dll is not valid" once the loop below
    // has trimmed the end.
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
    // A name without a slash or backslash is a bare name, which Windows searches for; anything
    // else is a path and is made absolute below.
    if (libraryPath.find_first_of("\\/") == std::string::npos) {
        char program[MAX_PATH] = {};
        std::string directory = "the program's directory";
        const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
        // A result of MAX_PATH means the name was cut off, so the general wording is kept.
        if (length > 0 && length < MAX_PATH) {
            directory = std::string(program, length);
            // Keeps the last separator: C:\demo\host.exe becomes C:\demo\.
            directory.erase(directory.find_last_of("\\/") + 1);
        }
        return libraryPath + " (looked in " + directory + ", then the DLL search path)";
    }
    char full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(libraryPath.c_str(), MAX_PATH, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more falls back to the path as given.
    return length > 0 && length < MAX_PATH ? std::string(full, length) : libraryPath;
}

// Function is deduced from the field being filled, which gives the cast its signature. The lookup
// goes by name alone, so a differing signature in the library would go unnoticed here.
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

void SetTransportCapture(const std::string& path) {
    // The DLL reads the process's environment block, not the C runtime's copy.
    SetEnvironmentVariableA("PCMCIA_TRANSPORT_CAPTURE", path.c_str());
}

bool BindTransport(const std::string& libraryPath, TransportEntryPoints* api, std::string* error) {
    HMODULE library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        // Read first, because the Windows calls inside PlacesTried can overwrite the last error.
        const DWORD failure = GetLastError();
        *error = "cannot load " + PlacesTried(libraryPath) + ": " +
                 SystemMessage(failure, libraryPath) + " (error " + std::to_string(failure) + ")";
        return false;
    }
    // Filled locally so that a failed bind leaves the caller's api unchanged.
    TransportEntryPoints found;
    // The chain stops at the first missing name, and error then holds that name.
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
    // The pointers BindTransport gave out are invalid once the library is unloaded. Clearing the
    // handle makes a second call do nothing.
    if (loadedLibrary != nullptr) {
        FreeLibrary(loadedLibrary);
        loadedLibrary = nullptr;
    }
}
