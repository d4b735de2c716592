// Non-Windows builds: the library is linked in.
#include "transport_binding.h"

bool BindTransport(const std::string& /*libraryPath*/, TransportEntryPoints* api,
                   std::string* /*error*/) {
    api->OpenCommPort = OpenCommPort;
    api->ConfigCommPort = ConfigCommPort;
    api->CloseCommPort = CloseCommPort;
    api->RegisterAddRcvData = RegisterAddRcvData;
    api->RegisterHandleRcvData = RegisterHandleRcvData;
    api->SendDataToInt = SendDataToInt;
    return true;
}

void UnbindTransport() {}
