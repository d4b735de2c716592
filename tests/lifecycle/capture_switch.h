// Turns the library's capture on or off for the next OpenCommPort, as a
// host's environment would.
#ifndef PCMCIA_TESTS_CAPTURE_SWITCH_H
#define PCMCIA_TESTS_CAPTURE_SWITCH_H

#include <string>

// Sets PCMCIA_TRANSPORT_CAPTURE to path (which may be empty).
void SetCaptureSwitch(const std::string& path);
// Unsets it.
void ClearCaptureSwitch();
// Sets and unsets PCMCIA_TRANSPORT_CAPTURE_LIMIT, the size a capture file
// may reach.
void SetCaptureLimit(const std::string& limit);
void ClearCaptureLimit();
// A file name in the tests' temporary directory, unique to this process.
std::string TemporaryCapturePath(const std::string& name);
void RemoveFile(const std::string& path);
// Removes a capture file and the one a rotation or a later process moved
// aside (path.1), which would otherwise pile up in the temporary directory.
void RemoveCaptureFiles(const std::string& path);

#endif  // PCMCIA_TESTS_CAPTURE_SWITCH_H
