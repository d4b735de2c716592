#include "capture_switch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
constexpr char kVariable[] = "PCMCIA_TRANSPORT_CAPTURE";
constexpr char kLimitVariable[] = "PCMCIA_TRANSPORT_CAPTURE_LIMIT";
}  // namespace

#if defined(_WIN32)
// The library reads the process's environment block, not the C runtime's
// copy of it.
void SetCaptureSwitch(const std::string& path) { SetEnvironmentVariableA(kVariable, path.c_str()); }
// A null value deletes the variable, whereas an empty string is passed on as a value.
void ClearCaptureSwitch() { SetEnvironmentVariableA(kVariable, nullptr); }
void SetCaptureLimit(const std::string& limit) {
    SetEnvironmentVariableA(kLimitVariable, limit.c_str());
}
void ClearCaptureLimit() { SetEnvironmentVariableA(kLimitVariable, nullptr); }
std::string TemporaryCapturePath(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(GetCurrentProcessId()) + ".btsnoop";
}
#else
// The final 1 replaces a value already set; with 0, setenv would keep the old one.
void SetCaptureSwitch(const std::string& path) { setenv(kVariable, path.c_str(), 1); }
void ClearCaptureSwitch() { unsetenv(kVariable); }
void SetCaptureLimit(const std::string& limit) { setenv(kLimitVariable, limit.c_str(), 1); }
void ClearCaptureLimit() { unsetenv(kLimitVariable); }
// For the name "open" in process 42 the file is open-42.btsnoop; the same name gives the same path
// again within a process.
std::string TemporaryCapturePath(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".btsnoop";
}
#endif

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

void RemoveCaptureFiles(const std::string& path) {
    RemoveFile(path);
    RemoveFile(path + ".1");
}
