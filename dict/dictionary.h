#pragma once
// The data dictionary: the elements, the database files laid out by element lists, and the indexes
// of each file, as constant tables; plus the small operations over them. Nothing here keeps state.
//
// An element list is a zero-terminated array of 1-based element numbers. A record buffer lays the
// elements of a list end to end, each as width characters and a NUL.

#include <array>
#include <cstdint>
#include <span>

inline constexpr std::array<const char*, 14> element_names = {
    "ASSET_KEY",      "DESC",      "TYPE",         "LOCATION_STORED", "USER_DEFINED", "DATE_PURCHASED", "PURCHASE_COST",
    "PURCHASED_FROM", "APPRAISAL", "MODEL_NUMBER", "SERIAL_NUMBER",   "COMMENT1",     "COMMENT2",       nullptr,
};

// One letter per element: the engine stores every type as text; only the entry form cares.
inline constexpr std::array<char, 13> element_types = {'A', 'A', 'A', 'A', 'A', 'D', 'C', 'A', 'C', 'A', 'A', 'A', 'A'};

inline constexpr std::array<int16_t, 13> element_widths = {5, 25, 8, 8, 8, 6, 9, 25, 9, 10, 20, 50, 50};

// One "_" per stored character; other characters are shown, never stored.
inline constexpr std::array<const char*, 13> element_masks = {
    "_____",
    "_________________________",
    "________",
    "________",
    "________",
    "__/__/__",
    "$_______.__",
    "_________________________",
    "$_______.__",
    "__________",
    "____________________",
    "__________________________________________________",
    "__________________________________________________",
};

inline constexpr std::array<const char*, 2> database_files = {"ASSETS", nullptr};

inline constexpr std::array<int16_t, 14> assets_elements = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0};
inline constexpr std::array<int16_t, 2> assets_index_1 = {1, 0};  // ASSET_KEY: the primary key
inline constexpr std::array<int16_t, 2> assets_index_2 = {3, 0};  // TYPE
inline constexpr std::array<int16_t, 2> assets_index_3 = {4, 0};  // LOCATION_STORED
inline constexpr std::array<int16_t, 2> assets_index_4 = {5, 0};  // USER_DEFINED
inline constexpr std::array<const int16_t*, 5> assets_indexes = {assets_index_1.data(), assets_index_2.data(),
                                                                 assets_index_3.data(), assets_index_4.data(), nullptr};

// Per file number, its record layout, then an end marker.
inline constexpr std::array<const int16_t*, 2> file_element_lists = {assets_elements.data(), nullptr};
// Per file number, the element lists of its indexes (index number k is entry k - 1, a null entry
// ends them), then an end marker.
inline constexpr std::array<const int16_t* const*, 2> file_index_lists = {assets_indexes.data(), nullptr};

// An element's entries in the tables above: element numbers count from 1, the tables from 0.
constexpr const char* element_name(int element) { return element_names[static_cast<size_t>(element - 1)]; }
constexpr char element_type(int element) { return element_types[static_cast<size_t>(element - 1)]; }
constexpr int element_width(int element) { return element_widths[static_cast<size_t>(element - 1)]; }
constexpr const char* element_mask(int element) { return element_masks[static_cast<size_t>(element - 1)]; }
// The element list of a file's index; index number 1 is its primary key.
constexpr const int16_t* index_elements(int file, int index_number) {
    return file_index_lists[static_cast<size_t>(file)][static_cast<size_t>(index_number - 1)];
}

// Limits that the tables of the engine are sized for.
inline constexpr int MAX_DATABASE_FILES = 11;
inline constexpr int MAX_FILE_INDEXES = 5;
inline constexpr int MAX_KEY_LENGTH = 76;
inline constexpr int MAX_NAME_LENGTH = 31;  // names typed by a user

// Offset of the element's first slot in a record laid out by the list; element 0 gives the length
// of the whole layout.
constexpr int element_offset(int element, const int16_t* list) {
    int offset = 0;
    for (; *list != 0 && *list != element; ++list) offset += element_width(*list) + 1;
    return offset;
}
constexpr int record_length(int file) { return element_offset(0, file_element_lists[static_cast<size_t>(file)]); }

// Where the key of an index lies in a record of its file: its parts in key order, each an
// element's offset and width, a zero width ending them. Worked out from the tables once, as the
// program starts, so that a key is built with a copy per part and no look through the tables.
struct key_part {
    int16_t offset;
    int16_t width;
};
const key_part* index_key_parts(int file, int index_number);

// What the files already written are laid out by: changing any of these makes them unreadable.
static_assert(record_length(0) == 246, "an ASSETS record is 246 bytes");
static_assert(element_offset(6, assets_elements.data()) == 59 && element_offset(13, assets_elements.data()) == 195,
              "DATE_PURCHASED lies at 59 and COMMENT2 at 195 of an ASSETS record");
static_assert(record_length(0) >= 8 && record_length(0) <= 32767,
              "a freed record holds the free chain in 8 bytes; the header holds the length in 16 signed bits");
static_assert(
    [] {
        for (size_t e = 0; e < element_widths.size(); ++e) {
            int places = 0;
            for (const char* m = element_masks[e]; *m != '\0'; ++m) places += *m == '_';
            if (places != element_widths[e]) return false;
        }
        return true;
    }(),
    "every mask has one _ per stored character");
static_assert(
    [] {
        for (size_t index = 0; index + 1 < assets_indexes.size(); ++index) {  // the null entry ends them
            int length = 0;
            for (const int16_t* e = assets_indexes[index]; *e != 0; ++e)
                length += element_widths[static_cast<size_t>(*e - 1)];
            if (length > MAX_KEY_LENGTH) return false;
        }
        return true;
    }(),
    "an index key fits the index manager's room for one entry");

// Width blanks and a NUL in the slot of each element of the list.
void clear_elements(char* buffer, const int16_t* list);
void clear_record(int file, char* buffer);

// Fills the destination's slots whose elements occur in the source list; the others keep their bytes.
void copy_elements(const char* source, char* destination, const int16_t* source_list, const int16_t* destination_list);

// The listing column of an element: the longer of its name and its mask.
int column_width(int element);

// A listing's line: 79 columns on the console, 136 on a printer or in a file. It holds the columns
// of a list, from the first, while the running total of (column width + 1) stays below its width;
// fitting_columns is how many of them that is.
inline constexpr int CONSOLE_LINE_WIDTH = 79;
inline constexpr int OTHER_LINE_WIDTH = 136;
int fitting_columns(const int16_t* columns, int line_width);

// Copies a NUL-terminated string, a to z made upper case.
void copy_upper(char* destination, const char* source);

// The file number of a name typed in any case, or -1 after "\nNo such file as %s" on standard error.
int find_file_number(const char* name);

// Element numbers of the names, in order, then 0, into room for names.size() + 1 entries; -1 after
// "\nNo such data element as %s" on standard error for the first name not in the dictionary.
int element_list_from_names(std::span<const char* const> names, std::span<int16_t> list);

// The number of indexes of a file, and the key length of one (the sum of its elements' widths).
int index_count(int file);
int index_key_length(int file, int index_number);
