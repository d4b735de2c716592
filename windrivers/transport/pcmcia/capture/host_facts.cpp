/*
 * Words the gathered facts as one phrase for the opening note, and holds the string helpers that
 * the gatherers fill those facts with. An empty field is the sign of an unknown one.
 */
#include "host_facts.h"

#include "note_text.h"

namespace {

const char* OrUnknown(const char* text, const char* unknown) {
    return text[0] != '\0' ? text : unknown;
}

}  // namespace

NoteText& AddHostFacts(NoteText& note, const HostFacts& facts) {
    note.Add(OrUnknown(facts.library, "the transport library"));
    note.Add(" ").Add(OrUnknown(facts.libraryVersion, "of unknown version"));
    note.Add(" in ").Add(OrUnknown(facts.program, "an unknown program"));
    note.Add(" (process ").Add(facts.processId).Add(") on ");
    return note.Add(OrUnknown(facts.system, "an unknown system"));
}

const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/') {
            // A path ending in a separator gives an empty name. The result points into path.
            name = at + 1;
        }
    }
    return name;
}

void CopyText(char* to, std::size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    std::size_t i = 0;
    // The last byte is kept for the zero: size 4 and "abcdef" give "abc".
    for (; i + 1 < size && text[i] != '\0'; ++i) {
        to[i] = text[i];
    }
    to[i] = '\0';
}
