// CreateFileA on card paths, the sharing rule, and misuse of the I/O calls.
#include <algorithm>
#include <cctype>

#include "guarded_pages.h"
#include "standin_test.h"

namespace {

// One row of OpenTest. The test installs a fresh card, lets prepare change it, asks path for the
// name to open, and hands access, creation and flags to CreateFileA. The sharing mode and the null
// security and template arguments are the same for each row, so they are not in it.
struct OpenCase {
    const char* name;
    void (*prepare)(standin::CardId card);  // may be null
    // A function rather than a string, because the card and its id exist only once the test body
    // runs. An empty result tells the test to pass a null pointer.
    std::string (*path)(standin::CardId card);
    DWORD access;
    DWORD creation;
    DWORD flags;
    DWORD expectedError;  // ERROR_SUCCESS: opens
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTest : public StandinTest, public ::testing::WithParamInterface<OpenCase> {};

// Both outcomes also check the number of files open on the card: a successful open counts one
// until it is closed, and a refused open must leave none behind.
TEST_P(OpenTest, OpensOrFails) {
    const OpenCase& c = GetParam();
    const standin::CardId card = InstallCard();
    if (c.prepare != nullptr) {
        c.prepare(card);
    }
    const std::string path = c.path(card);
    // Clears the error left by the set-up calls, so that the value compared below can only come
    // from this CreateFileA.
    SetLastError(ERROR_SUCCESS);
    HANDLE file = CreateFileA(path.empty() ? nullptr : path.c_str(), c.access, CARD_SHARING,
                              nullptr, c.creation, c.flags, nullptr);
    if (c.expectedError == ERROR_SUCCESS) {
        // Stops the test here on a bad handle, since the kind check and the close below need a
        // real one.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(standin::KindOf(file), standin::ObjectKind::File);
        EXPECT_EQ(standin::OpenFileCount(card), 1u);
        EXPECT_TRUE(CloseHandle(file));
        EXPECT_EQ(standin::OpenFileCount(card), 0u);
    } else {
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.expectedError);
        EXPECT_EQ(standin::OpenFileCount(card), 0u);
    }
}

std::string PathOf(standin::CardId card) { return standin::CardPath(card); }
// Changes the whole path, prefix included, so the row that uses it passes only if cards are looked
// up without regard to letter case.
std::string UpperCasePathOf(standin::CardId card) {
    std::string path = standin::CardPath(card);
    std::transform(path.begin(), path.end(), path.begin(), [](char c) {
        // toupper is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast to unsigned char first.
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return path;
}
// Well formed, but the path of no installed card. It must give ERROR_FILE_NOT_FOUND, whereas a
// null path gives ERROR_PATH_NOT_FOUND.
std::string UnknownPath(standin::CardId) { return "\\\\?\\root#btcard#9999#{nothing}"; }
std::string NoPath(standin::CardId) { return std::string(); }

// An unknown path, an absent card and an ejected card must all look the same to the caller:
// ERROR_FILE_NOT_FOUND. A refusal by the driver keeps the error it was given. Row names become
// test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Opens, OpenTest,
    ::testing::Values(
        OpenCase{"as_the_transport_opens", nullptr, PathOf, CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS,
                 ERROR_SUCCESS},
        OpenCase{"path_in_another_case", nullptr, UpperCasePathOf, CARD_ACCESS, OPEN_EXISTING,
                 CARD_FLAGS, ERROR_SUCCESS},
        OpenCase{"unknown_path", nullptr, UnknownPath, CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS,
                 ERROR_FILE_NOT_FOUND},
        OpenCase{"no_path", nullptr, NoPath, CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS,
                 ERROR_PATH_NOT_FOUND},
        OpenCase{"card_not_present",
                 [](standin::CardId card) { standin::SetCardPresent(card, false); }, PathOf,
                 CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS, ERROR_FILE_NOT_FOUND},
        OpenCase{"card_ejected", [](standin::CardId card) { standin::EjectCard(card); }, PathOf,
                 CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS, ERROR_FILE_NOT_FOUND},
        OpenCase{"driver_refuses",
                 [](standin::CardId card) { standin::RefuseOpens(card, ERROR_ACCESS_DENIED); },
                 PathOf, CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS, ERROR_ACCESS_DENIED},
        OpenCase{"driver_accepts_again",
                 [](standin::CardId card) {
                     // Arms the refusal and then lifts it by passing ERROR_SUCCESS. If the second
                     // call did not replace the first, this row would fail with
                     // ERROR_ACCESS_DENIED like the one before it.
                     standin::RefuseOpens(card, ERROR_ACCESS_DENIED);
                     standin::RefuseOpens(card, ERROR_SUCCESS);
                 },
                 PathOf, CARD_ACCESS, OPEN_EXISTING, CARD_FLAGS, ERROR_SUCCESS},
        OpenCase{"without_overlapped_flag", nullptr, PathOf, CARD_ACCESS, OPEN_EXISTING,
                 FILE_ATTRIBUTE_NORMAL, ERROR_INVALID_PARAMETER},
        OpenCase{"not_open_existing", nullptr, PathOf, CARD_ACCESS, 2 /* CREATE_ALWAYS */,
                 CARD_FLAGS, ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Two opens of one card path, the first still open during the second. The sharing of each must
// allow the access of the other. In reader_shares_read_only_with_a_writer the first shares only
// reading and the second asks for GENERIC_WRITE, so the second is refused however much it shares
// itself. In second_exclusive the first would allow it, but the second shares nothing while the
// first has access.
struct SharingCase {
    const char* name;
    DWORD firstAccess, firstSharing;
    DWORD secondAccess, secondSharing;
    bool secondOpens;
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class SharingTest : public StandinTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingTest, SecondOpenFollowsTheSharingRule) {
    const SharingCase& c = GetParam();
    const standin::CardId card = InstallCard();
    const std::string path = standin::CardPath(card);
    HANDLE first = CreateFileA(path.c_str(), c.firstAccess, c.firstSharing, nullptr, OPEN_EXISTING,
                               CARD_FLAGS, nullptr);
    // Without a first handle the second open would meet no sharing conflict, and its result would
    // prove nothing.
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFileA(path.c_str(), c.secondAccess, c.secondSharing, nullptr,
                                OPEN_EXISTING, CARD_FLAGS, nullptr);
    if (c.secondOpens) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingTest,
    ::testing::Values(
        SharingCase{"both_share", CARD_ACCESS, CARD_SHARING, CARD_ACCESS, CARD_SHARING, true},
        SharingCase{"first_exclusive", CARD_ACCESS, 0, CARD_ACCESS, CARD_SHARING, false},
        SharingCase{"second_exclusive", CARD_ACCESS, CARD_SHARING, CARD_ACCESS, 0, false},
        SharingCase{"reader_shares_read_only_with_a_writer", GENERIC_READ, FILE_SHARE_READ,
                    GENERIC_WRITE, CARD_SHARING, false},
        SharingCase{"two_readers_sharing_read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ,
                    FILE_SHARE_READ, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

// Misuse of the I/O calls: each fails at once with its error and leaves the
// caller's event alone.
struct IoMisuseCase {
    const char* name;
    DWORD expectedError;
    // Gets three handles to the same card, opened for both directions, for reading and for
    // writing, and picks the one its misuse needs. The rows supply lambdas without captures, since
    // only those convert to a plain function pointer.
    BOOL (*call)(HANDLE file, HANDLE readOnly, HANDLE writeOnly, OVERLAPPED* overlapped);
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const IoMisuseCase& c, std::ostream* os) { *os << c.name; }

class IoMisuseTest : public StandinTest, public ::testing::WithParamInterface<IoMisuseCase> {};

TEST_P(IoMisuseTest, FailsAtOnce) {
    const standin::CardId card = InstallCard();
    const std::string path = standin::CardPath(card);
    HANDLE file = Open(card);
    HANDLE readOnly = CreateFileA(path.c_str(), GENERIC_READ, CARD_SHARING, nullptr, OPEN_EXISTING,
                                  CARD_FLAGS, nullptr);
    HANDLE writeOnly = CreateFileA(path.c_str(), GENERIC_WRITE, CARD_SHARING, nullptr,
                                   OPEN_EXISTING, CARD_FLAGS, nullptr);
    Slot slot;
    // Windows resets the event when a read or write starts. An event that is set beforehand and
    // still set afterwards shows that the call turned back before that point. The counts below
    // cover a read that started and completed at once, which would have set it again.
    SetEvent(slot.overlapped.hEvent);
    // With a byte ready, a read cannot fail merely for want of data, so the failure must come from
    // the bad argument.
    standin::QueueReadBytes(card, {1});
    EXPECT_FALSE(GetParam().call(file, readOnly, writeOnly, &slot.overlapped));
    EXPECT_EQ(GetLastError(), GetParam().expectedError);
    EXPECT_TRUE(standin::EventIsSignalled(slot.overlapped.hEvent));
    // Counted per card, so a read or write issued through any of the three handles would show.
    EXPECT_EQ(standin::ReadsIssued(card), 0u);
    EXPECT_EQ(standin::WritesIssued(card), 0u);
    for (HANDLE h : {file, readOnly, writeOnly}) {
        CloseHandle(h);
    }
}

// At namespace scope because the lambdas below cannot capture. Its 8 bytes match the length the
// rows pass.
std::uint8_t scratch[8];

// The largest size a write can ask for, from a buffer far shorter.
BOOL WriteLargestSize(HANDLE file, OVERLAPPED* overlapped) {
    return WriteFile(file, GuardedPages(), 0xFFFFFFFF, nullptr, overlapped);
}

// A buffer whose end would lie past the top of the address space.
BOOL WriteWrappingTheAddressSpace(HANDLE file, OVERLAPPED* overlapped) {
    const std::uintptr_t top = ~std::uintptr_t{0} - 3;
    return WriteFile(file, reinterpret_cast<const void*>(top), 8, nullptr, overlapped);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, IoMisuseTest,
    ::testing::Values(IoMisuseCase{"read_on_an_event", ERROR_INVALID_HANDLE,
                                   [](HANDLE, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return ReadFile(o->hEvent, scratch, 8, nullptr, o);
                                   }},
                      IoMisuseCase{"write_on_null", ERROR_INVALID_HANDLE,
                                   [](HANDLE, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return WriteFile(nullptr, scratch, 8, nullptr, o);
                                   }},
                      IoMisuseCase{"read_without_overlapped", ERROR_INVALID_PARAMETER,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED*) {
                                       DWORD count = 0;
                                       return ReadFile(f, scratch, 8, &count, nullptr);
                                   }},
                      IoMisuseCase{"read_without_buffer", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return ReadFile(f, nullptr, 8, nullptr, o);
                                   }},
                      IoMisuseCase{"read_on_write_only_handle", ERROR_ACCESS_DENIED,
                                   [](HANDLE, HANDLE, HANDLE w, OVERLAPPED* o) {
                                       return ReadFile(w, scratch, 8, nullptr, o);
                                   }},
                      IoMisuseCase{"write_running_into_an_unreadable_page", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return WriteFile(f, UnreadablePage() - 8, 16, nullptr, o);
                                   }},
                      IoMisuseCase{"write_starting_in_an_unreadable_page", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return WriteFile(f, UnreadablePage(), 8, nullptr, o);
                                   }},
                      IoMisuseCase{"write_whose_last_of_many_pages_is_unreadable", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       const DWORD size = static_cast<DWORD>(
                                           GUARDED_READABLE_PAGES * PageSize() + 1);
                                       return WriteFile(f, GuardedPages() + 1, size, nullptr, o);
                                   }},
                      IoMisuseCase{"write_of_the_largest_size", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return WriteLargestSize(f, o);
                                   }},
                      IoMisuseCase{"write_wrapping_the_address_space", ERROR_NOACCESS,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return WriteWrappingTheAddressSpace(f, o);
                                   }},
                      IoMisuseCase{"write_on_read_only_handle", ERROR_ACCESS_DENIED,
                                   [](HANDLE, HANDLE r, HANDLE, OVERLAPPED* o) {
                                       return WriteFile(r, scratch, 8, nullptr, o);
                                   }},
                      IoMisuseCase{"read_with_a_file_as_event", ERROR_INVALID_HANDLE,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED* o) {
                                       OVERLAPPED bad{};
                                       bad.hEvent = f;  // a handle, but not an event
                                       (void)o;
                                       return ReadFile(f, scratch, 8, nullptr, &bad);
                                   }},
                      IoMisuseCase{"result_without_overlapped", ERROR_INVALID_PARAMETER,
                                   [](HANDLE f, HANDLE, HANDLE, OVERLAPPED*) {
                                       DWORD count = 0;
                                       return GetOverlappedResult(f, nullptr, &count, FALSE);
                                   }},
                      IoMisuseCase{"cancel_on_an_event", ERROR_INVALID_HANDLE,
                                   [](HANDLE, HANDLE, HANDLE, OVERLAPPED* o) {
                                       return CancelIo(o->hEvent);
                                   }}),
    [](const ::testing::TestParamInfo<IoMisuseCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
