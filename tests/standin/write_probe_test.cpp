// The probe of a write's buffer lets every readable buffer through, however
// it sits on its pages, and looks at the memory of the process that writes.
// (Buffers it must refuse are among the misuse cases in create_file_test.)
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guarded_pages.h"
#include "standin_test.h"

namespace {

struct ReadableCase {
    const char* name;
    std::size_t offset;  // from the first guarded page
    std::size_t size;
};

[[maybe_unused]] void PrintTo(const ReadableCase& c, std::ostream* os) { *os << c.name; }

class ReadableBufferTest : public StandinTest,
                           public ::testing::WithParamInterface<ReadableCase> {};

TEST_P(ReadableBufferTest, IsWrittenWhole) {
    const ReadableCase& c = GetParam();
    ASSERT_NE(GuardedPages(), nullptr);
    ASSERT_LE(c.offset + c.size, GUARDED_READABLE_PAGES * PageSize());
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    const std::uint8_t* bytes = GuardedPages() + c.offset;
    Slot slot;
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(file, bytes, static_cast<DWORD>(c.size), &count, &slot.overlapped))
        << GetLastError();
    EXPECT_EQ(count, c.size);
    EXPECT_EQ(standin::WrittenBytes(card), Bytes(bytes, bytes + c.size));
    CloseHandle(file);
}

const std::size_t PAGE = PageSize();

INSTANTIATE_TEST_SUITE_P(
    Buffers, ReadableBufferTest,
    ::testing::Values(ReadableCase{"one_byte_that_ends_where_the_unreadable_page_starts",
                                   GUARDED_READABLE_PAGES* PAGE - 1, 1},
                      ReadableCase{"two_bytes_across_a_page_boundary", PAGE - 1, 2},
                      ReadableCase{"from_mid_page_to_the_unreadable_page_over_many_pages", 100,
                                   GUARDED_READABLE_PAGES* PAGE - 100},
                      ReadableCase{"every_readable_page_whole", 0, GUARDED_READABLE_PAGES* PAGE},
                      ReadableCase{"one_byte_into_the_page_after_a_full_batch", 0, 64 * PAGE + 1}),
    [](const ::testing::TestParamInfo<ReadableCase>& info) {
        return std::string(info.param.name);
    });

class ForkedWriterTest : public StandinTest {};

// In the child: writes from a page only the child has, on a card handle
// both processes hold. 0 when the write completed whole.
char WriteFromChildOnlyPage(HANDLE file) {
    void* page =
        mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return 2;
    }
    OVERLAPPED overlapped{};
    DWORD count = 0;
    return WriteFile(file, page, 8, &count, &overlapped) && count == 8 ? 0 : 1;
}

TEST_F(ForkedWriterTest, ProbesTheChildsOwnMemory) {
    const standin::CardId card = InstallCard();
    HANDLE file = Open(card);
    int outcome[2];
    ASSERT_EQ(pipe(outcome), 0);
    const pid_t child = fork();
    if (child == 0) {
        const char written = WriteFromChildOnlyPage(file);
        _exit(write(outcome[1], &written, 1) == 1 ? 0 : 3);
    }
    close(outcome[1]);
    char written = 4;  // stays when the child said nothing
    pollfd said{outcome[0], POLLIN, 0};
    const bool inTime = child > 0 && poll(&said, 1, static_cast<int>(PROMPTLY_MS)) == 1;
    if (inTime && read(outcome[0], &written, 1) != 1) {
        written = 4;
    }
    close(outcome[0]);
    if (child > 0) {
        if (!inTime) {
            kill(child, SIGKILL);
        }
        waitpid(child, nullptr, 0);
    }
    CloseHandle(file);
    ASSERT_GT(child, 0) << "fork failed";
    EXPECT_TRUE(inTime) << "the child did not end";
    EXPECT_EQ(written, 0) << "the child's write failed";
}

}  // namespace
