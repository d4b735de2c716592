// What a support engineer asks first about a capture: which build of the
// library, loaded by which program, on which system. Gathered once when a
// capture starts and written into its opening note.
#ifndef PCMCIA_HOST_FACTS_H
#define PCMCIA_HOST_FACTS_H

#include <cstddef>
#include <cstdint>

class NoteText;

struct HostFacts {
    static constexpr std::size_t TEXT_SIZE = 128;
    // Each is empty when it could not be learnt.
    char library[TEXT_SIZE];         // the library's file name, "pcmcia_transport.dll"
    char libraryVersion[TEXT_SIZE];  // its file version, "1.0.0.0"
    char program[TEXT_SIZE];         // the host's executable, without its folder
    uint32_t processId;
    char system[TEXT_SIZE];  // "Windows 5.1 build 2600 Service Pack 3"
};

// From the system: on Windows with KERNEL32 calls of Windows XP alone (the
// version from the library's own version resource), elsewhere with the C
// library (the version the library was built as).
void GatherHostFacts(HostFacts* facts);

// The opening note's words for them:
// "pcmcia_transport.dll 1.0.0.0 in hci-demo.exe (process 1234) on Windows ..."
NoteText& AddHostFacts(NoteText& note, const HostFacts& facts);

// The last part of a path, after its last '\' or '/'.
const char* FileNamePart(const char* path);

// Copies text into a buffer of size bytes, cut to fit, always ended.
void CopyText(char* to, std::size_t size, const char* text);

// The value of an environment variable the capture reads, copied into
// value and cut to fit; false when it is unset or empty.
bool CaptureSetting(const char* name, char* value, std::size_t size);

#endif  // PCMCIA_HOST_FACTS_H
