// The entry points as a host finds them: pcmcia_transport.dll loaded with
// LoadLibraryA from beside the program, each function resolved with
// GetProcAddress by its name or by its ordinal. The module stays loaded for
// the life of the process, as a host keeps it.
#include <windows.h>

#include "transport_api.h"

namespace {

constexpr char kLibraryName[] = "pcmcia_transport.dll";

struct Export {
    const char* name;
    WORD ordinal;  // alphabetical order of the names, from 1
};

constexpr Export kCloseCommPort{"CloseCommPort", 1};
constexpr Export kConfigCommPort{"ConfigCommPort", 2};
constexpr Export kOpenCommPort{"OpenCommPort", 3};
constexpr Export kRegisterAddRcvData{"RegisterAddRcvData", 4};
constexpr Export kRegisterHandleRcvData{"RegisterHandleRcvData", 5};
constexpr Export kSendDataToInt{"SendDataToInt", 6};

class Resolver {
  public:
    Resolver(HMODULE module, ApiBinding binding) : module_(module), binding_(binding) {}

    template <typename Function>
    void Resolve(const Export& entry, Function* function) {
        FARPROC found = binding_ == ApiBinding::DllByName
                            ? GetProcAddress(module_, entry.name)
                            : GetProcAddress(module_, MAKEINTRESOURCEA(entry.ordinal));
        if (found == nullptr && missing_.empty()) {
            missing_ = entry.name;
        }
        *function = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
    }

    const std::string& Missing() const { return missing_; }

  private:
    HMODULE module_;
    ApiBinding binding_;
    std::string missing_;
};

}  // namespace

TransportApi LoadTransportApi(ApiBinding binding, std::string* error) {
    if (binding == ApiBinding::Linked) {
        *error = "Windows test programs reach the library only through the DLL";
        return TransportApi{};
    }
    HMODULE module = LoadLibraryA(kLibraryName);
    if (module == nullptr) {
        *error = std::string("LoadLibraryA(\"") + kLibraryName + "\") failed with error " +
                 std::to_string(GetLastError());
        return TransportApi{};
    }
    TransportApi api{};
    Resolver resolver(module, binding);
    resolver.Resolve(kCloseCommPort, &api.CloseCommPort);
    resolver.Resolve(kConfigCommPort, &api.ConfigCommPort);
    resolver.Resolve(kOpenCommPort, &api.OpenCommPort);
    resolver.Resolve(kRegisterAddRcvData, &api.RegisterAddRcvData);
    resolver.Resolve(kRegisterHandleRcvData, &api.RegisterHandleRcvData);
    resolver.Resolve(kSendDataToInt, &api.SendDataToInt);
    if (!resolver.Missing().empty()) {
        *error = std::string(kLibraryName) + " does not export " + resolver.Missing() +
                 (binding == ApiBinding::DllByName ? " by name" : " at its ordinal");
        FreeLibrary(module);
        return TransportApi{};
    }
    return api;
}
