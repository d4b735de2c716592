// pipe-probe NAME: a client of hci-bridge's owner-only pipe, for the tests
// that drive the Windows build. It opens \\.\pipe\NAME, prints the pipe's
// security descriptor as it reads it back, sends HCI Reset and prints what
// comes back:
//   user SID                  the user running the probe
//   protected yes|no          the descriptor's list takes nothing inherited
//   ace allow|deny SID MASK   one line per entry of the list, in order
//   answer HEX...             an event: its first 7 bytes (Reset's answer)
//   text LINE                 anything else (a refusal): all of it, up to
//                             the end of the pipe
// With --hold it then reads on until the bridge ends the pipe, and prints
// "ended". Exit 0 once all that is printed; 1 (with why on stderr) if a step
// failed.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A Command Complete for HCI Reset is 7 bytes.
constexpr DWORD ANSWER_SIZE = 7;

int Fail(const char* what) {
    std::fprintf(stderr, "pipe-probe: %s failed: Windows error %lu\n", what, GetLastError());
    return 1;
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) {
        return "?";
    }
    const std::string result = text;
    LocalFree(text);
    return result;
}

bool PrintUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size == 0 ? 1 : size);
    const bool read = GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    if (read) {
        std::printf("user %s\n",
                    SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid).c_str());
    }
    return read;
}

bool PrintDescriptor(HANDLE pipe) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::printf("protected %s\n", (control & SE_DACL_PROTECTED) != 0 ? "yes" : "no");
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) {
            break;
        }
        const ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds lay out the mask and the SID alike.
            const ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            std::printf("ace %s %s 0x%08lx\n",
                        header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny",
                        SidText(const_cast<DWORD*>(&ace->SidStart)).c_str(), ace->Mask);
        } else {
            std::printf("ace type%u\n", header->AceType);
        }
    }
    LocalFree(descriptor);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hold = argc == 3 && std::strcmp(argv[2], "--hold") == 0;
    if (argc != 2 && !hold) {
        std::fprintf(stderr, "usage: pipe-probe NAME [--hold]\n");
        return 64;
    }
    const std::string path = std::string("\\\\.\\pipe\\") + argv[1];
    const HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return Fail("opening the pipe");
    }
    if (!PrintUser()) {
        return Fail("reading the user");
    }
    if (!PrintDescriptor(pipe)) {
        return Fail("reading the security descriptor");
    }
    const BYTE reset[] = {0x01, 0x03, 0x0c, 0x00};
    DWORD written = 0;
    if (!WriteFile(pipe, reset, sizeof reset, &written, nullptr) || written != sizeof reset) {
        return Fail("sending Reset");
    }
    std::string answer = "answer";
    std::string text;
    DWORD got = 0;
    BYTE byte = 0;
    DWORD count = 0;
    while ((!text.empty() || got < ANSWER_SIZE) && ReadFile(pipe, &byte, 1, &count, nullptr) &&
           count == 1) {
        if (got++ == 0 && byte != 0x04) {
            text = "text ";
        }
        if (!text.empty()) {
            text += byte == '\n' ? "" : std::string(1, static_cast<char>(byte));
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        answer += hex;
    }
    std::printf("%s\n", text.empty() ? answer.c_str() : text.c_str());
    std::fflush(stdout);
    // Then, with --hold, stays until the bridge ends the pipe.
    if (hold) {
        while (ReadFile(pipe, &byte, 1, &count, nullptr) && count == 1) {
        }
        std::printf("ended\n");
    }
    CloseHandle(pipe);
    return 0;
}
