// A DLL shaped like the transport but wrong in one way per build, so that
// the table check is seen to fail on each kind of fault.
#include <windows.h>
// setupapi.h needs the types of windows.h.
#include <setupapi.h>

extern "C" {

int __cdecl CloseCommPort(void) { return 1; }
int __cdecl ConfigCommPort(void) { return 1; }
int __cdecl OpenCommPort(void) {
    // The imports are the transport's, apart from the fault of the build.
    SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE);
    return 0;
}
void __cdecl RegisterAddRcvData(void*) {}
void __cdecl RegisterHandleRcvData(void*) {}
int __cdecl SendDataToInt(const void*) {
#ifdef DECOY_EXTRA_IMPORT
    MessageBeep(MB_OK);
#endif
#ifdef DECOY_POST_XP_IMPORT
    return static_cast<int>(GetTickCount64() & 1);
#endif
    return 0;
}
int __cdecl DecoyExtra(void) { return 0; }

}  // extern "C"
