// Device discovery through the stand-in's SetupAPI: which cards a set
// lists, the detail record's sizes, and Windows' error codes.
#include <cstddef>
#include <cstring>

#include "standin_test.h"

namespace {

// DIGCF_DEVICEINTERFACE makes the GUID name an interface class. Without it the GUID is taken as a
// setup class, and the set lists no interfaces.
constexpr DWORD INTERFACE_FLAGS = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
// The size of the part before the path. sizeof would also count the one-character array and any
// padding, giving 5 or 8 and not 4.
constexpr DWORD PATH_OFFSET = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// cbSize tells SetupAPI which record layout the caller was built with, and it must be set before
// the record is passed in or the call is refused.
SP_DEVICE_INTERFACE_DATA NewInterfaceData() {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    return data;
}

// The path of every member of the class, in enumeration order.
std::vector<std::string> ListedPaths(HDEVINFO set, const GUID& interfaceClass) {
    std::vector<std::string> paths;
    // A set does not give its size, so the index rises until enumeration fails.
    // ERROR_NO_MORE_ITEMS is the normal end; another error is recorded as a test failure, and the
    // paths found so far are still returned.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data = NewInterfaceData();
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            return paths;
        }
        DWORD size = 0;
        // Asking without a block fails by design and yields the size needed, including the path's
        // terminating null.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<std::uint8_t> block(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // This is the size of the fixed structure, not of the block just allocated; passing the
        // block's size is refused.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
        // Copied into a string here, because the block that holds the path is freed at the end of
        // the turn.
        paths.push_back(detail->DevicePath);
    }
}

// present is the state the card is installed with, while ejected removes it after installation.
// The two lead to different listings once DIGCF_PRESENT is left out. The class is held by address,
// so it must outlive the test cases.
struct CardInSystem {
    const GUID* interfaceClass;
    bool present;
    bool ejected;
};

// asked and flags decide what goes into the set, and enumerated decides what is then looked for in
// it. They are separate so that a set of all classes can be walked for just one of them.
struct ListingCase {
    const char* name;
    std::vector<CardInSystem> cards;
    DWORD flags;
    const GUID* asked;                // null: no class
    const GUID* enumerated;           // the class enumerated from the set
    std::vector<std::size_t> listed;  // indexes into cards, in order
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListingTest : public StandinTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingTest, ListsTheCardsAsked) {
    const ListingCase& c = GetParam();
    std::vector<std::string> paths;
    for (const CardInSystem& card : c.cards) {
        standin::CardModel cardModel;
        cardModel.interfaceClass = *card.interfaceClass;
        cardModel.present = card.present;
        const standin::CardId id = standin::InstallCard(cardModel);
        // Kept for each card in installation order, listed or not, so that the indexes in listed
        // can pick from it. The path is taken before a possible ejection.
        paths.push_back(standin::CardPath(id));
        if (card.ejected) {
            standin::EjectCard(id);
        }
    }
    // Made after all installations and ejections, because later changes would not show in it.
    HDEVINFO set = SetupDiGetClassDevsA(c.asked, nullptr, nullptr, c.flags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::KindOf(set), standin::ObjectKind::DeviceInfoSet);
    std::vector<std::string> expected;
    for (std::size_t index : c.listed) {
        expected.push_back(paths[index]);
    }
    // Compares the order as well as the members, so listed must follow the order of installation.
    EXPECT_EQ(ListedPaths(set, *c.enumerated), expected);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

const CardInSystem CARD{&TEST_CARD_CLASS, true, false};
const CardInSystem ABSENT_CARD{&TEST_CARD_CLASS, false, false};
// Unlike ABSENT_CARD, this one stays unlisted even without DIGCF_PRESENT:
// absent_ones_without_the_present_flag expects cards 0 and 1 but not the ejected card 2.
const CardInSystem EJECTED_CARD{&TEST_CARD_CLASS, true, true};
const CardInSystem OTHER_CARD{&OTHER_CARD_CLASS, true, false};

// A null class is accepted together with DIGCF_ALLCLASSES, and enumerating OTHER_CARD_CLASS then
// picks cards 0 and 2 out of the mixed set. setup_class_lists_no_interface still gets a valid set;
// it is the enumeration that finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Listing, ListingTest,
    ::testing::Values(
        ListingCase{"none_installed", {}, INTERFACE_FLAGS, &TEST_CARD_CLASS, &TEST_CARD_CLASS, {}},
        ListingCase{"in_installation_order",
                    {CARD, CARD, CARD},
                    INTERFACE_FLAGS,
                    &TEST_CARD_CLASS,
                    &TEST_CARD_CLASS,
                    {0, 1, 2}},
        ListingCase{"only_present_ones",
                    {ABSENT_CARD, CARD, EJECTED_CARD, CARD},
                    INTERFACE_FLAGS,
                    &TEST_CARD_CLASS,
                    &TEST_CARD_CLASS,
                    {1, 3}},
        ListingCase{"absent_ones_without_the_present_flag",
                    {ABSENT_CARD, CARD, EJECTED_CARD},
                    DIGCF_DEVICEINTERFACE,
                    &TEST_CARD_CLASS,
                    &TEST_CARD_CLASS,
                    {0, 1}},
        ListingCase{"only_the_class_asked",
                    {OTHER_CARD, CARD, OTHER_CARD},
                    INTERFACE_FLAGS,
                    &TEST_CARD_CLASS,
                    &TEST_CARD_CLASS,
                    {1}},
        ListingCase{"all_classes_then_one_enumerated",
                    {OTHER_CARD, CARD, OTHER_CARD},
                    INTERFACE_FLAGS | DIGCF_ALLCLASSES,
                    nullptr,
                    &OTHER_CARD_CLASS,
                    {0, 2}},
        ListingCase{"setup_class_lists_no_interface",
                    {CARD},
                    DIGCF_PRESENT,
                    &TEST_CARD_CLASS,
                    &TEST_CARD_CLASS,
                    {}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// One present card and a set listing it; each case breaks one thing.
struct Discovery {
    // Destroyed by the test after the case has run, so a case that needs a destroyed set makes one
    // of its own.
    HDEVINFO set;
    SP_DEVICE_INTERFACE_DATA data;
    std::string path;
};

// call is a plain function pointer, so its lambdas cannot capture and get what they need through
// d. It returns the result of the call under test and must leave that call's last error in place,
// since the test reads it right afterwards.
struct DiscoveryMisuseCase {
    const char* name;
    DWORD expectedError;
    BOOL (*call)(Discovery& d);
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const DiscoveryMisuseCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryMisuseTest : public StandinTest,
                            public ::testing::WithParamInterface<DiscoveryMisuseCase> {};

TEST_P(DiscoveryMisuseTest, FailsWithWindowsError) {
    const standin::CardId card = InstallCard();
    Discovery d{SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr, INTERFACE_FLAGS),
                NewInterfaceData(), standin::CardPath(card)};
    ASSERT_NE(d.set, INVALID_HANDLE_VALUE);
    // Fills data with a valid entry, so that a case starts from arguments that work and the one it
    // changes is what causes the failure.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(d.set, nullptr, &TEST_CARD_CLASS, 0, &d.data));
    // Cleared so that the expected code must come from the case itself and not from an earlier
    // call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetParam().call(d));
    EXPECT_EQ(GetLastError(), GetParam().expectedError);
    SetupDiDestroyDeviceInfoList(d.set);
}

// A detail block big enough for the path, with cbSize as given.
struct DetailBlock {
    // The block is the fixed part, the path and its null: with an offset of 4, a path of 50
    // characters takes 55 bytes. cbSize is a parameter so that cases can pass a wrong one while
    // the block itself stays large enough.
    DetailBlock(const std::string& path, DWORD cbSize)
        : bytes(PATH_OFFSET + path.size() + 1), size(static_cast<DWORD>(bytes.size())) {
        Detail()->cbSize = cbSize;
    }
    // The pointer leads into bytes, so it holds as long as the block lives and bytes is not
    // resized.
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* Detail() {
        return reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(bytes.data());
    }
    // Must stay declared before size: members are initialised in declaration order, and size is
    // computed from bytes.
    std::vector<std::uint8_t> bytes;
    DWORD size;
};

constexpr DWORD DETAIL_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

INSTANTIATE_TEST_SUITE_P(
    Misuse, DiscoveryMisuseTest,
    ::testing::Values(
        DiscoveryMisuseCase{"enumerate_past_the_end", ERROR_NO_MORE_ITEMS,
                            [](Discovery& d) {
                                // One card is listed, at index 0, so index 1 is the first past the
                                // end.
                                SP_DEVICE_INTERFACE_DATA data = NewInterfaceData();
                                return SetupDiEnumDeviceInterfaces(d.set, nullptr, &TEST_CARD_CLASS,
                                                                   1, &data);
                            }},
        DiscoveryMisuseCase{"enumerate_with_wrong_cbSize", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                SP_DEVICE_INTERFACE_DATA data = NewInterfaceData();
                                // The sum is 36, while the record takes 28 bytes on a 32-bit build
                                // and 32 on a 64-bit one.
                                data.cbSize = 28 + 8;  // matches no build's record
                                return SetupDiEnumDeviceInterfaces(d.set, nullptr, &TEST_CARD_CLASS,
                                                                   0, &data);
                            }},
        DiscoveryMisuseCase{"enumerate_without_class", ERROR_INVALID_PARAMETER,
                            [](Discovery& d) {
                                SP_DEVICE_INTERFACE_DATA data = NewInterfaceData();
                                return SetupDiEnumDeviceInterfaces(d.set, nullptr, nullptr, 0,
                                                                   &data);
                            }},
        DiscoveryMisuseCase{"enumerate_a_destroyed_set", ERROR_INVALID_HANDLE,
                            [](Discovery& d) {
                                // Uses a set of its own, because the test still destroys d.set
                                // after the case. d.data stays a valid record, so the dead handle
                                // is the one thing wrong.
                                HDEVINFO gone = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr,
                                                                     nullptr, INTERFACE_FLAGS);
                                SetupDiDestroyDeviceInfoList(gone);
                                return SetupDiEnumDeviceInterfaces(gone, nullptr, &TEST_CARD_CLASS,
                                                                   0, &d.data);
                            }},
        DiscoveryMisuseCase{"size_query_reports_the_size", ERROR_INSUFFICIENT_BUFFER,
                            [](Discovery& d) {
                                DWORD size = 0;
                                const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, nullptr, 0, &size, nullptr);
                                // The size is reported although the call fails, and it must be the
                                // exact length with the null and without padding.
                                EXPECT_EQ(size, PATH_OFFSET + d.path.size() + 1);
                                return ok;
                            }},
        DiscoveryMisuseCase{"block_one_byte_short", ERROR_INSUFFICIENT_BUFFER,
                            [](Discovery& d) {
                                DetailBlock block(d.path, DETAIL_SIZE);
                                DWORD size = 0;
                                // One byte less leaves no room for just the terminating null. That
                                // must be refused, and the full size reported again so that the
                                // caller can retry.
                                const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, block.Detail(), block.size - 1, &size, nullptr);
                                EXPECT_EQ(size, block.size);
                                return ok;
                            }},
        DiscoveryMisuseCase{"detail_cbSize_is_the_block_size", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                DetailBlock block(d.path, 0);
                                // Set afterwards because the block's size is known once it has
                                // been built. The block is large enough, so cbSize alone causes
                                // the failure.
                                block.Detail()->cbSize = block.size;
                                return SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, block.Detail(), block.size, nullptr, nullptr);
                            }},
        DiscoveryMisuseCase{"detail_cbSize_of_another_layout", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                // 5 on a 32-bit build, 8 on a 64-bit one.
                                DetailBlock block(d.path, DETAIL_SIZE == 5 ? 8 : 5);
                                // The block's real size is passed, so the refusal comes from the
                                // layout named in cbSize and not from a lack of room.
                                return SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, block.Detail(), block.size, nullptr, nullptr);
                            }},
        DiscoveryMisuseCase{"no_block_but_a_size", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                DWORD size = 0;
                                // A null block is a size query just when the size is 0 as well.
                                // With 64 the arguments contradict each other, and the error
                                // differs from the ERROR_INSUFFICIENT_BUFFER of a proper query.
                                return SetupDiGetDeviceInterfaceDetailA(d.set, &d.data, nullptr, 64,
                                                                        &size, nullptr);
                            }},
        DiscoveryMisuseCase{"block_smaller_than_its_fixed_part", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                DetailBlock block(d.path, DETAIL_SIZE);
                                // PATH_OFFSET is smaller than the structure itself, 4 against 5 or
                                // 8, and gives another error than a block that holds the structure
                                // but not the whole path.
                                return SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, block.Detail(), PATH_OFFSET, nullptr, nullptr);
                            }},
        DiscoveryMisuseCase{"interface_data_with_wrong_cbSize", ERROR_INVALID_USER_BUFFER,
                            [](Discovery& d) {
                                DetailBlock block(d.path, DETAIL_SIZE);
                                // Changing d.data is fine here, since the test builds a new
                                // Discovery for each case.
                                d.data.cbSize = 28 + 8;
                                return SetupDiGetDeviceInterfaceDetailA(
                                    d.set, &d.data, block.Detail(), block.size, nullptr, nullptr);
                            }},
        DiscoveryMisuseCase{"interface_data_of_another_set", ERROR_INVALID_PARAMETER,
                            [](Discovery& d) {
                                // Both sets list the same card, so the entry would look right in
                                // either one. It still belongs to the set it was enumerated from.
                                HDEVINFO other = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr,
                                                                      nullptr, INTERFACE_FLAGS);
                                DWORD size = 0;
                                const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
                                    other, &d.data, nullptr, 0, &size, nullptr);
                                // Saved across the clean-up, which may change the last error, and
                                // put back for the test to read.
                                const DWORD error = GetLastError();
                                SetupDiDestroyDeviceInfoList(other);
                                SetLastError(error);
                                return ok;
                            }},
        DiscoveryMisuseCase{"class_devs_without_class", ERROR_INVALID_PARAMETER,
                            [](Discovery&) -> BOOL {
                                // Failure is INVALID_HANDLE_VALUE and not null, so the comparison
                                // turns it into the FALSE the test expects. The comparison yields
                                // a bool, hence the stated BOOL return type that the function
                                // pointer needs.
                                return SetupDiGetClassDevsA(nullptr, nullptr, nullptr,
                                                            INTERFACE_FLAGS) !=
                                       INVALID_HANDLE_VALUE;
                            }},
        DiscoveryMisuseCase{"destroy_twice", ERROR_INVALID_HANDLE,
                            [](Discovery&) {
                                // A set of its own again: destroying d.set here would leave the
                                // test to destroy it a further time.
                                HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr,
                                                                    nullptr, INTERFACE_FLAGS);
                                SetupDiDestroyDeviceInfoList(set);
                                return SetupDiDestroyDeviceInfoList(set);
                            }},
        DiscoveryMisuseCase{"close_handle_on_a_set", ERROR_INVALID_HANDLE,
                            [](Discovery& d) { return CloseHandle(d.set); }},
        DiscoveryMisuseCase{
            "wait_on_a_set", ERROR_INVALID_HANDLE,
            [](Discovery& d) -> BOOL { return WaitForSingleObject(d.set, 0) != WAIT_FAILED; }}),
    [](const ::testing::TestParamInfo<DiscoveryMisuseCase>& info) {
        return std::string(info.param.name);
    });

class SetupApiTest : public StandinTest {};

TEST_F(SetupApiTest, FetchedDetailHoldsThePathAndTheInterfaceData) {
    const standin::CardId card = InstallCard();
    HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr, INTERFACE_FLAGS);
    SP_DEVICE_INTERFACE_DATA data = NewInterfaceData();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &TEST_CARD_CLASS, 0, &data));
    // Compares raw bytes, which works because a GUID has no padding between its members.
    EXPECT_EQ(std::memcmp(&data.InterfaceClassGuid, &TEST_CARD_CLASS, sizeof(GUID)), 0);
    EXPECT_EQ(data.Flags, SPINT_ACTIVE);
    const std::string path = standin::CardPath(card);
    DetailBlock block(path, DETAIL_SIZE);
    DWORD size = 0;
    EXPECT_TRUE(
        SetupDiGetDeviceInterfaceDetailA(set, &data, block.Detail(), block.size, &size, nullptr));
    // On success the size reported is the size used, the same number that a size query gives.
    EXPECT_EQ(size, block.size);
    EXPECT_EQ(std::string(block.Detail()->DevicePath), path);
    // Searching backwards from position 0 can match just at the start, so this checks a prefix: 0
    // means the path begins with the text, and what follows it is left open.
    EXPECT_EQ(path.rfind("\\\\?\\root#btcard#0000#" CARD_INTERFACE_GUID_TEXT, 0), 0u);
    SetupDiDestroyDeviceInfoList(set);
}

// A set is a snapshot: a card ejected after it was made is still listed,
// but its path no longer opens.
TEST_F(SetupApiTest, SetIsASnapshot) {
    const standin::CardId card = InstallCard();
    HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr, INTERFACE_FLAGS);
    // The order matters: ejecting before the set is made would keep the card out of it, as the
    // listing cases show.
    standin::EjectCard(card);
    const std::vector<std::string> listed = ListedPaths(set, TEST_CARD_CLASS);
    ASSERT_EQ(listed.size(), 1u);
    // Being listed is no promise that a card can be opened, so a caller must be ready for this
    // failure between discovery and opening.
    EXPECT_EQ(CreateFileA(listed[0].c_str(), CARD_ACCESS, CARD_SHARING, nullptr, OPEN_EXISTING,
                          CARD_FLAGS, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, EnumeratorFiltersByTheFirstPathComponent) {
    InstallCard();
    for (const auto& [enumerator, count] :
         std::vector<std::pair<const char*, std::size_t>>{{"ROOT", 1}, {"PCMCIA", 0}}) {
        // The enumerator is matched without regard to case: ROOT finds the card whose path has
        // root as its first component. PCMCIA gives a valid set with nothing in it, which
        // ListedPaths walks to a normal end.
        HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, enumerator, nullptr, INTERFACE_FLAGS);
        EXPECT_EQ(ListedPaths(set, TEST_CARD_CLASS).size(), count) << enumerator;
        SetupDiDestroyDeviceInfoList(set);
    }
}

}  // namespace
