// The entry points of the library linked into the test: the only binding
// a POSIX build has.
#include "transport_api.h"

TransportApi LoadTransportApi(ApiBinding binding, std::string* error) {
    if (binding != ApiBinding::Linked) {
        if (error != nullptr) {
            *error = "only the linked binding exists on this platform; there is no DLL to load";
        }
        return TransportApi{};
    }
    TransportApi api{};
    api.OpenCommPort = OpenCommPort;
    api.ConfigCommPort = ConfigCommPort;
    api.CloseCommPort = CloseCommPort;
    api.RegisterAddRcvData = RegisterAddRcvData;
    api.RegisterHandleRcvData = RegisterHandleRcvData;
    api.SendDataToInt = SendDataToInt;
    return api;
}
