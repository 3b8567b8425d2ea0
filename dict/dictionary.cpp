/*
 * Turns typed names into file and element numbers, and blanks, copies and measures records by
 * walking zero-ended element lists. A record does not describe itself: a slot is found by adding
 * up width + 1 for the elements before it, so a buffer and the list passed with it must belong
 * together. Key positions are worked out once into a constant table and then handed out as
 * pointers into it. File and index numbers are used as subscripts unchecked, so callers must pass
 * valid ones.
 */
#include "dict/dictionary.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/bytes.h"
#include "platform/streams.h"

namespace {

// The upper-cased copy that a typed name is compared through. A name longer than the dictionary's
// longest cannot match; it is kept whole so that the message shows what was typed.
std::string upper_copy(const char* name) {
    std::string copy(name);
    for (char& ch : copy) ch = static_cast<char>(ascii_upper(ch));
    return copy;
}

// Position of the name in a null-ended table of upper-case names, or -1.
template <size_t N>
int lookup(const std::array<const char*, N>& table, const std::string& upper) {
    if (upper.size() > static_cast<size_t>(MAX_NAME_LENGTH)) return -1;
    for (size_t i = 0; table[i] != nullptr; ++i)
        if (upper == table[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace

void clear_elements(char* buffer, const int16_t* list) {
    // The buffer needs room for the whole layout, element_offset(0, list) bytes; an empty list
    // writes nothing.
    for (; *list != 0; ++list) {
        const int width = element_width(*list);
        std::memset(buffer, ' ', static_cast<size_t>(width));
        buffer[width] = '\0';
        buffer += width + 1;
    }
}

void clear_record(int file, char* buffer) { clear_elements(buffer, file_element_lists[static_cast<size_t>(file)]); }

void copy_elements(const char* source, char* destination, const int16_t* source_list, const int16_t* destination_list) {
    for (; *destination_list != 0; ++destination_list) {
        const int element = *destination_list;
        const int width = element_width(element);
        bool in_source = false;
        for (const int16_t* s = source_list; *s != 0 && !in_source; ++s) in_source = *s == element;
        // The extra byte brings the slot's NUL along. Source and destination must not overlap, as
        // memcpy requires.
        if (in_source)
            std::memcpy(destination, source + element_offset(element, source_list), static_cast<size_t>(width) + 1);
        // Moves on even when nothing was copied, so that later slots keep their places.
        destination += width + 1;
    }
}

int column_width(int element) {
    const int name = static_cast<int>(std::strlen(element_name(element)));
    const int mask = static_cast<int>(std::strlen(element_mask(element)));
    return name > mask ? name : mask;
}

int fitting_columns(const int16_t* columns, int line_width) {
    int count = 0;
    for (int total = 0; columns[count] != 0; ++count) {
        total += column_width(columns[count]) + 1;
        // For ASSETS in file order and a width of 79 the totals run 10, 36, 45, 61, 74, then 89,
        // so five columns fit. A first column that is too wide gives 0.
        if (total >= line_width) break;
    }
    return count;
}

void copy_upper(char* destination, const char* source) {
    // Testing after the copy carries the NUL over too, so the destination needs the source's
    // length + 1.
    do {
        *destination++ = static_cast<char>(ascii_upper(*source));
    } while (*source++ != '\0');
}

int find_file_number(const char* name) {
    const std::string upper = upper_copy(name);
    const int file = lookup(database_files, upper);
    if (file < 0) pc_printf(PC_STDERR, "\nNo such file as %s", upper.c_str());
    return file;
}

int element_list_from_names(std::span<const char* const> names, std::span<int16_t> list) {
    size_t n = 0;
    for (const char* name : names) {
        const std::string upper = upper_copy(name);
        const int index = lookup(element_names, upper);
        if (index < 0) {
            pc_printf(PC_STDERR, "\nNo such data element as %s", upper.c_str());
            // The list now has no ending 0, so it must not be walked after a -1.
            return -1;
        }
        list[n++] = static_cast<int16_t>(index + 1);
    }
    list[n] = 0;
    return 0;
}

namespace {

// No element is narrower than one character, so no key has more parts than characters.
using key_parts_table =
    std::array<std::array<std::array<key_part, MAX_KEY_LENGTH + 1>, MAX_FILE_INDEXES + 1>, database_files.size() - 1>;

const key_parts_table KEY_PARTS = [] {
    // Zero-initialising supplies the zero width that ends each key's parts.
    key_parts_table parts{};
    for (size_t file = 0; file + 1 < database_files.size(); ++file) {
        for (size_t index = 0; file_index_lists[file][index] != nullptr; ++index) {
            size_t part = 0;
            // Index 2 of ASSETS, on TYPE, gets offset 32 (5 + 1 for ASSET_KEY, 25 + 1 for DESC)
            // and width 8.
            for (const int16_t* e = file_index_lists[file][index]; *e != 0; ++e)
                parts[file][index + 1][part++] = {static_cast<int16_t>(element_offset(*e, file_element_lists[file])),
                                                  static_cast<int16_t>(element_width(*e))};
        }
    }
    return parts;
}();

}  // namespace

const key_part* index_key_parts(int file, int index_number) {
    return KEY_PARTS[static_cast<size_t>(file)][static_cast<size_t>(index_number)].data();
}

int index_count(int file) {
    int count = 0;
    for (const int16_t* const* index = file_index_lists[static_cast<size_t>(file)]; *index != nullptr; ++index) ++count;
    return count;
}

int index_key_length(int file, int index_number) {
    // Widths alone, without the slots' NULs: index 1 of ASSETS gives 5.
    int length = 0;
    for (const int16_t* e = index_elements(file, index_number); *e != 0; ++e) length += element_width(*e);
    return length;
}
