// CreateFileA: opens a card by the path SetupAPI reported for it.
#include <strings.h>

#include "card.h"
#include "service_call.h"

using standin::Service;
using standin::detail::Card;
using standin::detail::FileObject;
using standin::detail::Global;
using standin::detail::ServiceCall;
using standin::detail::State;

namespace {

// Device paths compare without regard to case, as the object manager does.
std::shared_ptr<Card> CardAtPath(State& state, const char* path) {
    // The first match wins: of two cards with the same path, only the earlier one in state.cards
    // can be opened.
    for (const auto& card : state.cards) {
        if (strcasecmp(card->path.c_str(), path) == 0) {
            return card;
        }
    }
    return nullptr;
}

// The usual sharing rule: each side must allow what the other asks for.
bool SharingAllows(const FileObject& open, DWORD access, DWORD sharing) {
    // Runs once in each direction: the open file's sharing against the new access, then the new
    // sharing against the open file's access. A file opened for reading with sharing 0 refuses a
    // second reader, even one that shares everything. An access with neither generic bit passes.
    const auto allows = [](DWORD share, DWORD wanted) {
        return ((wanted & GENERIC_READ) == 0 || (share & FILE_SHARE_READ) != 0) &&
               ((wanted & GENERIC_WRITE) == 0 || (share & FILE_SHARE_WRITE) != 0);
    };
    return allows(open.sharing, access) && allows(sharing, open.access);
}

}  // namespace

extern "C" HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                                     DWORD flagsAndAttributes, HANDLE templateFile) {
    ServiceCall call(Service::CreateFileA);
    // The arguments are recorded before any check, so a refused call leaves them too.
    call.Record().path = fileName != nullptr ? fileName : "";
    call.Record().access = desiredAccess;
    call.Record().sharing = shareMode;
    call.Record().securityWasNull = attributes == nullptr;
    call.Record().creation = creationDisposition;
    call.Record().flags = flagsAndAttributes;
    call.Record().templateWasNull = templateFile == nullptr;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return INVALID_HANDLE_VALUE;
    }
    if (fileName == nullptr) {
        call.Fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    State& state = Global();
    // Held to the end, so the sharing check and the entry in openFiles are one step; otherwise two
    // exclusive opens could both pass.
    std::lock_guard<std::mutex> guard(state.mutex);
    std::shared_ptr<Card> card = CardAtPath(state, fileName);
    // Tested before refuseOpenError, so an absent card reports file not found whatever error is
    // set on it.
    if (card == nullptr || card->Gone() || !card->present) {
        call.Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (card->refuseOpenError != ERROR_SUCCESS) {
        call.Fail(card->refuseOpenError);
        return INVALID_HANDLE_VALUE;
    }
    // The card driver serves overlapped handles to existing devices only.
    if (creationDisposition != OPEN_EXISTING || (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    for (const FileObject* open : card->openFiles) {
        if (!SharingAllows(*open, desiredAccess, shareMode)) {
            call.Fail(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto file = std::make_shared<FileObject>();
    // The file shares ownership of its card, which CloseFile still needs when the handle is
    // closed.
    file->card = card;
    file->access = desiredAccess;
    file->sharing = shareMode;
    // A raw pointer that owns nothing: CloseFile must take it out before the file object dies. It
    // is added before the move below, which leaves file empty.
    card->openFiles.push_back(file.get());
    HANDLE handle = standin::detail::AddHandle(state, std::move(file));
    call.Record().result = handle;
    call.Succeed();
    return handle;
}
