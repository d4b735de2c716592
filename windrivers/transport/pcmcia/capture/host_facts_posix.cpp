#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "host_facts.h"
#include "note_text.h"

// The POSIX build exists for tests: the library is linked into the test
// program, has no version resource and is the version the build says.
void GatherHostFacts(HostFacts* facts) {
    *facts = HostFacts{};
    CopyText(facts->library, sizeof facts->library, "pcmcia_transport");
    CopyText(facts->libraryVersion, sizeof facts->libraryVersion, PCMCIA_TRANSPORT_VERSION);
    char path[HostFacts::TEXT_SIZE * 4];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        CopyText(facts->program, sizeof facts->program, FileNamePart(path));
    }
    facts->processId = static_cast<uint32_t>(getpid());
    utsname system;
    if (uname(&system) == 0) {
        NoteText text;
        text.Add(system.sysname).Add(" ").Add(system.release).Add(" ").Add(system.machine);
        CopyText(facts->system, sizeof facts->system, text.Text());
    }
}

bool CaptureSetting(const char* name, char* value, std::size_t size) {
    const char* found = std::getenv(name);
    CopyText(value, size, found != nullptr ? found : "");
    return found != nullptr && found[0] != '\0';
}
