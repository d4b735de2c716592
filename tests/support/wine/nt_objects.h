// Kernel objects the named-pipe card needs that Win32 offers no working call
// for under Wine: NT symbolic links (DefineDosDeviceA with a raw target path
// crashes there, so ntdll's call is resolved at run time) and the count of
// the process's open handles (GetProcessHandleCount answers 0 there).
#ifndef PCMCIA_TESTS_WINE_NT_OBJECTS_H
#define PCMCIA_TESTS_WINE_NT_OBJECTS_H

#include <windows.h>

#include <string>
#include <vector>

// Creates the NT symbolic link linkName -> targetName (both NT paths, e.g.
// \??\name and \Device\NamedPipe\pipe). The link lives as long as the
// returned handle is open; nullptr on failure, with the reason in error.
HANDLE CreateNtSymbolicLink(const std::wstring& linkName, const std::wstring& targetName,
                            std::string* error);

// The number of handles this process has open, leaving out those in
// excluded.
long CountProcessHandles(const std::vector<HANDLE>& excluded);

#endif  // PCMCIA_TESTS_WINE_NT_OBJECTS_H
