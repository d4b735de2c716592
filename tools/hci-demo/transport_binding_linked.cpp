// Non-Windows builds: the library is linked in.
#include "transport_binding.h"

#include <cstdlib>

void SetTransportCapture(const std::string& path) {
    // The final 1 replaces a value already in the environment.
    setenv("PCMCIA_TRANSPORT_CAPTURE", path.c_str(), 1);
}

bool BindTransport(const std::string& /*libraryPath*/, TransportEntryPoints* api,
                   std::string* /*error*/) {
    // The linker has already resolved these names, so there is nothing to load, error stays
    // untouched and the bind cannot fail.
    api->OpenCommPort = OpenCommPort;
    api->ConfigCommPort = ConfigCommPort;
    api->CloseCommPort = CloseCommPort;
    api->RegisterAddRcvData = RegisterAddRcvData;
    api->RegisterHandleRcvData = RegisterHandleRcvData;
    api->SendDataToInt = SendDataToInt;
    return true;
}

void UnbindTransport() {}
