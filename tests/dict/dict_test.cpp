/*
 * Checks the data dictionary's lookups and the record functions built on them against literal
 * values for file 0. Element and index numbers start at 1, so 0 is free to end a list of elements.
 * A record is its elements in list order, each at its full width plus a closing NUL, and the
 * expected offsets, lengths and copied bytes all follow from that. The name lookups report a
 * failure both by returning -1 and by a message on standard error, so those tests capture the
 * stream around each failing call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tests/support/dos_text.h"

namespace {

TEST(dictionary, tables_agree_with_one_another) {
    for (size_t i = 0; i < element_widths.size(); ++i) {
        const std::string mask = element_masks[i];
        // An underscore in a mask stands for one stored character, while punctuation is display
        // only: "__/__/__" has six underscores for a width of 6, "$_______.__" has nine for a
        // width of 9.
        EXPECT_EQ(std::count(mask.begin(), mask.end(), '_'), element_widths[i]) << element_names[i];
    }
    EXPECT_EQ(element_names.back(), nullptr);
    // The types are bare characters with no closing NUL, so the string is built with an explicit
    // length. Position counts from element 1: D is sixth, C seventh and ninth.
    EXPECT_EQ(std::string(element_types.data(), element_types.size()), "AAAAADCACAAAA");
    EXPECT_EQ(index_count(0), 4);
    const std::array<int, 4> key_lengths = {5, 8, 8, 8};
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(index_key_length(0, k), key_lengths[static_cast<size_t>(k - 1)]);
}

TEST(dictionary, element_entries_by_element_number) {
    struct element_row {
        int element;
        const char* name;
        char type;
        int width;
        std::string mask;
    };
    // The mask of an element without punctuation is one underscore per stored character.
    const auto plain = [](int width) { return std::string(static_cast<size_t>(width), '_'); };
    const element_row rows[] = {
        {1, "ASSET_KEY", 'A', 5, plain(5)},
        {2, "DESC", 'A', 25, plain(25)},
        {3, "TYPE", 'A', 8, plain(8)},
        {4, "LOCATION_STORED", 'A', 8, plain(8)},
        {5, "USER_DEFINED", 'A', 8, plain(8)},
        {6, "DATE_PURCHASED", 'D', 6, "__/__/__"},
        {7, "PURCHASE_COST", 'C', 9, "$_______.__"},
        {8, "PURCHASED_FROM", 'A', 25, plain(25)},
        {9, "APPRAISAL", 'C', 9, "$_______.__"},
        {10, "MODEL_NUMBER", 'A', 10, plain(10)},
        {11, "SERIAL_NUMBER", 'A', 20, plain(20)},
        {12, "COMMENT1", 'A', 50, plain(50)},
        {13, "COMMENT2", 'A', 50, plain(50)},
    };
    for (const element_row& row : rows) {
        EXPECT_STREQ(element_name(row.element), row.name) << row.element;
        EXPECT_EQ(element_type(row.element), row.type) << row.name;
        EXPECT_EQ(element_width(row.element), row.width) << row.name;
        EXPECT_EQ(element_mask(row.element), row.mask) << row.name;
    }
}

TEST(dictionary, index_elements_by_index_number) {
    const int16_t expected[] = {1, 3, 4, 5};  // ASSET_KEY, the primary key; TYPE; LOCATION_STORED; USER_DEFINED
    for (int k = 1; k <= 4; ++k) {
        const int16_t* list = index_elements(0, k);
        EXPECT_EQ(list[0], expected[k - 1]) << k;
        // The 0 after the single element ends the list, so each index here is keyed on one
        // element.
        EXPECT_EQ(list[1], 0) << k;
    }
}

TEST(dictionary, offsets_and_lengths) {
    EXPECT_EQ(record_length(0), 246);
    const int16_t* assets = file_element_lists[0];
    // Asking for element 0 gives the offset just past the last element, which is the record
    // length: widths totalling 233 plus 13 NULs make 246.
    EXPECT_EQ(element_offset(0, assets), 246);
    const std::array<int, 13> offsets = {0, 6, 32, 41, 50, 59, 66, 76, 102, 112, 123, 144, 195};
    for (int e = 1; e <= 13; ++e) EXPECT_EQ(element_offset(e, assets), offsets[static_cast<size_t>(e - 1)]) << e;
    // Offsets depend on the list given, not on the element alone. With DESC first, ASSET_KEY
    // starts at 25 + 1 = 26, and the list ends at 26 + 5 + 1 = 32.
    const int16_t desc_key[] = {2, 1, 0};
    EXPECT_EQ(element_offset(1, desc_key), 26);
    EXPECT_EQ(element_offset(0, desc_key), 32);
}

TEST(dictionary, column_widths) {
    // Each width is the longer of the element's name and its mask: ASSET_KEY needs 9 for its name
    // though it stores 5 characters, and APPRAISAL needs 11 for its mask though its name has 9.
    const std::array<int, 13> widths = {9, 25, 8, 15, 12, 14, 13, 25, 11, 12, 20, 50, 50};
    for (int e = 1; e <= 13; ++e) EXPECT_EQ(column_width(e), widths[static_cast<size_t>(e - 1)]) << element_name(e);
}

TEST(dictionary, blank_record_is_blanks_and_nuls) {
    // One byte more than the record, filled with a marker, so that a write past the end shows.
    std::vector<char> record(247, 'x');
    clear_record(0, record.data());
    std::string expected;
    for (int16_t width : element_widths) expected += std::string(static_cast<size_t>(width), ' ') + '\0';
    EXPECT_EQ(std::string(record.data(), 246), expected);
    EXPECT_EQ(record[246], 'x');  // nothing beyond the record length
}

TEST(dictionary, copy_elements_into_other_layouts) {
    std::vector<char> record(246);
    clear_record(0, record.data());
    // Only the characters are copied in; the NULs after them are those clear_record has already
    // placed.
    std::memcpy(record.data() + 0, "00042", 5);
    std::memcpy(record.data() + 6, "Desk lamp                ", 25);

    const int16_t desc_key[] = {2, 1, 0};
    // The # filler would show any byte of the 32 that the copy failed to write.
    std::vector<char> line(32, '#');
    copy_elements(record.data(), line.data(), file_element_lists[0], desc_key);
    EXPECT_EQ(std::string(line.data(), 32), std::string("Desk lamp                ") + '\0' + "00042" + '\0');

    // An element may appear twice in the destination, and each slot of 26 bytes gets its own full
    // copy.
    const int16_t desc_desc[] = {2, 2, 0};
    std::vector<char> twice(52, '#');
    copy_elements(record.data(), twice.data(), file_element_lists[0], desc_desc);
    EXPECT_EQ(std::string(twice.data(), 26), std::string(twice.data() + 26, 26));
    EXPECT_EQ(std::string(twice.data(), 9), "Desk lamp");

    // A destination element missing from the source keeps what its slot held.
    const int16_t key_only[] = {1, 0};
    // The slot of TYPE is bytes 6 to 14. All nine keep their filler, so not even the closing NUL
    // is written for an element the source lacks.
    const int16_t key_type[] = {1, 3, 0};
    std::vector<char> source = {'1', '2', '3', '4', '5', '\0'};
    std::vector<char> target(15, '#');
    copy_elements(source.data(), target.data(), key_only, key_type);
    EXPECT_EQ(std::string(target.data(), 15), std::string("12345") + '\0' + std::string(9, '#'));
}

TEST(dictionary, copy_upper_changes_only_letters) {
    char out[16];
    // The byte 0xE4 lies outside ASCII and must come through unchanged, whatever letter a code
    // page makes of it.
    copy_upper(out, "aZ_9\xe4z");
    EXPECT_STREQ(out, "AZ_9\xe4Z");
}

// The message is all that standard error should hold, empty when the file is found. The typed text
// is only pointed to, so its string must outlive the case.
struct file_case {
    const char* typed;
    int file;
    const char* message;
};

TEST(dictionary, find_file_number) {
    const std::string long_name(40, 'a');
    const std::vector<file_case> cases = {
        {"assets", 0, ""},
        {"Assets", 0, ""},
        {"ASSETS", 0, ""},
        {"ASSET", -1, "\nNo such file as ASSET"},
        {"asset", -1, "\nNo such file as ASSET"},
        {"assets ", -1, "\nNo such file as ASSETS "},
        // Longer than any name that can be typed: refused whole, nothing written beyond a copy.
        {long_name.c_str(), -1, "\nNo such file as AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    };
    for (const file_case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(find_file_number(c.typed), c.file) << c.typed;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), dos_text(c.message)) << c.typed;
    }
}

TEST(dictionary, element_list_from_names) {
    std::array<int16_t, 4> list{};
    const std::array<const char*, 2> two = {"desc", "Asset_Key"};
    EXPECT_EQ(element_list_from_names(two, list), 0);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], 0);

    const std::array<const char*, 3> twice = {"type", "TYPE", "comment2"};
    EXPECT_EQ(element_list_from_names(twice, list), 0);
    // The list still held 2, 1, 0 from the call before; comparing all four slots shows it
    // rewritten from the start, with the repeated name kept twice and a 0 after the last.
    EXPECT_EQ((std::array<int16_t, 4>{3, 3, 13, 0}), list);

    // The first unknown name ends the work: NOPE is reported, in capitals, and NOPE2 is not
    // mentioned.
    const std::array<const char*, 3> bad = {"DESC", "nope", "NOPE2"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(element_list_from_names(bad, list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dos_text("\nNo such data element as NOPE"));

    // 32 characters: one more than can be typed, so it names nothing even if it began with a name.
    const std::string too_long = "LOCATION_STORED_LOCATION_STORED_";
    const std::array<const char*, 1> overlong = {too_long.c_str()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(element_list_from_names(overlong, list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dos_text("\nNo such data element as " + too_long));
}

}  // namespace
