// Non-Windows builds: the library is linked in.
#include "transport_binding.h"

#include <cstdlib>

void SetTransportCapture(const std::string& path) {
    // The final 1 replaces a value that is already set.
    setenv("PCMCIA_TRANSPORT_CAPTURE", path.c_str(), 1);
}

bool BindTransport(TransportBinding binding, const std::string& /*libraryPath*/,
                   TransportEntryPoints* api, std::string* error) {
    *api = TransportEntryPoints{};
    // *api was cleared first, so a refused binding leaves only null pointers.
    if (binding != TransportBinding::Linked) {
        *error = "only the linked binding exists on this platform; there is no DLL to load";
        return false;
    }
    // Plain addresses of linked functions, so no lookup can fail here.
    api->OpenCommPort = OpenCommPort;
    api->ConfigCommPort = ConfigCommPort;
    api->CloseCommPort = CloseCommPort;
    api->RegisterAddRcvData = RegisterAddRcvData;
    api->RegisterHandleRcvData = RegisterHandleRcvData;
    api->SendDataToInt = SendDataToInt;
    return true;
}

// Nothing was loaded, so there is nothing to release.
void UnbindTransport() {}
