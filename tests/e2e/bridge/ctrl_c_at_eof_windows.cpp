// ctrl-c-at-eof PROGRAM [ARGS...]: runs PROGRAM in a console of its own and
// presses Ctrl-C on that console when this program's standard input ends,
// for the tests that stop the Windows bridge as a user at its console does.
// Under Wine a program started from a Unix shell has no console that
// GenerateConsoleCtrlEvent can reach (it fails with error 12), so this one
// makes one; CTRL_BREAK_EVENT to a process group fails here too (error 6),
// so the event goes to every process of the console, this one excepted.
// PROGRAM gets this program's standard output and error, and the console's
// input.
// Exits with PROGRAM's exit code, or 124 if it had not ended 30 s after the
// Ctrl-C (it is then ended), or 1 (with why on stderr) if a step failed.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD EXIT_LIMIT_MS = 30000;
constexpr DWORD EXIT_TIMED_OUT = 124;

int Fail(const char* what) {
    std::fprintf(stderr, "ctrl-c-at-eof: %s failed: Windows error %lu\n", what, GetLastError());
    return 1;
}

// One argument as CommandLineToArgvW reads it back.
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

DWORD WINAPI ReadToEnd(LPVOID input) {
    char sink[256];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(input), sink, sizeof sink, &got, nullptr) && got > 0) {
    }
    return 0;
}

bool Inheritable(HANDLE handle) {
    return SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ctrl-c-at-eof PROGRAM [ARGS...]\n");
        return 64;
    }
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (!Inheritable(output) || !Inheritable(errors)) {
        return Fail("making the output inheritable");
    }
    FreeConsole();
    if (!AllocConsole()) {
        return Fail("AllocConsole");
    }
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    std::string commandLine = Quoted(argv[1]);
    for (int i = 2; i < argc; ++i) {
        commandLine += " " + Quoted(argv[i]);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = console;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION program = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &program)) {
        return Fail("CreateProcess");
    }
    CloseHandle(program.hThread);
    // The Ctrl-C is for PROGRAM. Only now: a child inherits the choice to
    // ignore it, and then its own handler is never called.
    if (!SetConsoleCtrlHandler(nullptr, TRUE)) {
        TerminateProcess(program.hProcess, 1);
        return Fail("SetConsoleCtrlHandler");
    }

    const HANDLE reader = CreateThread(nullptr, 0, ReadToEnd, input, 0, nullptr);
    if (reader == nullptr) {
        TerminateProcess(program.hProcess, 1);
        return Fail("CreateThread");
    }
    const HANDLE ends[] = {program.hProcess, reader};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            TerminateProcess(program.hProcess, 1);
            return Fail("GenerateConsoleCtrlEvent");
        }
        if (WaitForSingleObject(program.hProcess, EXIT_LIMIT_MS) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "ctrl-c-at-eof: the program did not end after the Ctrl-C\n");
            TerminateProcess(program.hProcess, EXIT_TIMED_OUT);
            WaitForSingleObject(program.hProcess, EXIT_LIMIT_MS);
            return static_cast<int>(EXIT_TIMED_OUT);
        }
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(program.hProcess, &exitCode);
    // The reader may still wait on an input that never ends: ExitProcess
    // ends it.
    ExitProcess(exitCode);
}
