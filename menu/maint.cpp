/*
 * Lets the operator edit the sixteen entries and the disk title, and saves them on leaving with
 * Esc. maintenance_screen reads the file into maintenance_copy, builds two windows and runs the
 * three fields in a loop. Leaving the selection field makes check_selection load the chosen texts
 * into the value arrays, which the fields edit in place; F2 makes store_entry put them back into
 * the copy. The file is written at the end, and only if config_changed is set.
 */
#include "menu/maint.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "menu/config.h"
#include "menu/field.h"
#include "menu/help.h"
#include "menu/menu_screen.h"
#include "menu/window.h"
#include "screen/console.h"

int config_changed = 0;

namespace {

// One less than the size in the file, which counts the NUL: 30 characters to type for a
// description, 60 for a command.
constexpr size_t DESCRIPTION_WIDTH = DESCRIPTION_SIZE - 1;
constexpr size_t COMMAND_WIDTH = COMMAND_SIZE - 1;

constexpr char SELECTION_MASK[] = "_";
template <size_t N>
constexpr std::array<char, N + 1> underscores() {
    // Zero-filled with one element more than N, so a NUL follows the underscores and ends the
    // loops that walk the mask.
    std::array<char, N + 1> mask{};
    std::fill_n(mask.begin(), N, '_');
    return mask;
}
constexpr auto DESCRIPTION_MASK = underscores<DESCRIPTION_WIDTH>();
constexpr auto COMMAND_MASK = underscores<COMMAND_WIDTH>();

constexpr char ENTER_MESSAGE[] = "\n Enter the selection, then overtype the desired data.     Press F2 to UPDATE";

// What the three fields edit; blanked at the start of every visit and after every update.
char selection_value[2];
std::array<char, DESCRIPTION_WIDTH + 1> description_value;
std::array<char, COMMAND_WIDTH + 1> command_value;
char last_selection = 0;  // the selection whose entry was loaded last; 0 for none

window* maintenance_window = nullptr;
window* message_window = nullptr;

// Passed through "%s" so that a percent sign in the text is printed and not taken as a format.
void show_message_text(const char* text) { window_printf(message_window, "%s", text); }

void print_field_at(int col, int row, std::string_view text) {
    // The view may fill its whole field and have no NUL behind it; the temporary string supplies
    // one and lives until the call returns.
    window_print_at(maintenance_window, col, row, std::string(text).c_str());
}

// A text of the file into a field value, as a text: up to its NUL, which comes along, so F2 on an
// entry loaded and left alone stores it unchanged, and typing over the NUL carries the text on.
// The positions after the NUL are blank, as after fields_blank, also when another entry was
// loaded before: its tail must not come back into this one's text.
template <size_t N>
void load_value(std::array<char, N>& value, std::string_view text) {
    text = text.substr(0, N - 1);
    char* end = std::copy(text.begin(), text.end(), value.begin());
    // With "EDIT" in the 31-byte description, the NUL goes to index 4 and blanks to 5 through 29;
    // index 30 stays NUL. A text of 30 characters leaves nothing to fill, and the test keeps the
    // range from running backwards.
    if (end < value.end() - 1) std::fill(end + 1, value.end() - 1, ' ');
    *end = '\0';
}

bool is_entry_letter(char selection) { return selection >= 'A' && selection < 'A' + MENU_ENTRIES; }

}  // namespace

void draw_entry_list() {
    // Null on the first drawing of a visit, because build_maintenance_screen lists the entries
    // before it creates the message window.
    if (message_window) window_set_color_no_redraw(message_window, WINDOW_ALL_SLOTS, 1, 6, WINDOW_BRIGHT);
    print_field_at(25, 4, config_text(maintenance_copy, DISK_TITLE_FIELD));
    for (int i = 0; i < MENU_ENTRIES / 2; ++i) {
        std::array<char, 4> letter = {static_cast<char>('A' + i), ' ', '-', '\0'};
        window_print_at(maintenance_window, 4, 5 + i, letter.data());
        print_field_at(8, 5 + i, config_text(maintenance_copy, description_field(i)));
        // The right column is eight entries further on: i = 2 puts C on the left and K, entry 10,
        // on the right of row 7.
        letter[0] = static_cast<char>('I' + i);
        window_print_at(maintenance_window, 44, 5 + i, letter.data());
        print_field_at(48, 5 + i, config_text(maintenance_copy, description_field(MENU_ENTRIES / 2 + i)));
    }
}

// run_fields calls this when the selection field is left by any key but Esc, F2 included. A letter
// followed at once by F2 therefore loads its entry first, and store_entry puts the same texts
// back. Returning 1 keeps the cursor in the field.
int check_selection(char* value) {
    const char selection = value[0];
    if (selection == last_selection) return 0;  // the fields keep what was typed into them
    last_selection = selection;
    show_message_text(ENTER_MESSAGE);
    if (selection == '*') {
        // The title has no command, so command_value is left alone here and store_entry ignores it
        // for "*".
        load_value(description_value, config_text(maintenance_copy, DISK_TITLE_FIELD));
    } else if (is_entry_letter(selection)) {
        load_value(description_value, config_text(maintenance_copy, description_field(selection - 'A')));
        load_value(command_value, config_text(maintenance_copy, command_field(selection - 'A')));
    } else {
        show_message_text("\n Invalid Selection");
        return 1;
    }
    // The loaded values in the normal colours, not in the highlight of the field being left.
    window_set_color_no_redraw(maintenance_window, WINDOW_ALL_SLOTS, 1, 3, WINDOW_BRIGHT);
    fields_show_all(maintenance_window);
    // Setting all slots changed the highlight too; run_fields needs it again for the next field.
    window_set_color_no_redraw(maintenance_window, WINDOW_HIGHLIGHT_SLOT, 7, 0, 0);
    return 0;
}

void store_entry() {
    config_changed = 1;
    // The values are blanked after an update. Without this reset, choosing the same letter again
    // would count as no change, load nothing, and a second F2 would store the blanks.
    last_selection = 0;
    const char selection = selection_value[0];
    if (selection == '*') {
        config_set_text(maintenance_copy, DISK_TITLE_FIELD, description_value.data());
    } else if (is_entry_letter(selection)) {
        config_set_text(maintenance_copy, description_field(selection - 'A'), description_value.data());
        config_set_text(maintenance_copy, command_field(selection - 'A'), command_value.data());
    }
}

void build_maintenance_screen() {
    clear_screen();
    maintenance_window = menu_window(1, 1, 20, 80);
    window_set_title(maintenance_window, " Menu Maintenance Screen ");
    window_set_color(maintenance_window, WINDOW_ALL_SLOTS, 1, 3, WINDOW_BRIGHT);
    window_set_color(maintenance_window, WINDOW_HIGHLIGHT_SLOT, 7, 0, 0);
    write_title_line();
    window_show(maintenance_window);
    draw_entry_list();

    window_print_at(maintenance_window, 58, 0, "Press F1 for Help");
    window_print_at(maintenance_window, 58, 1, "Press F2 to Update");
    window_print_at(maintenance_window, 58, 2, "Press Esc to Exit");
    window_print_at(maintenance_window, 5, 14, "Selection:");
    window_print_at(maintenance_window, 26, 14, "( A -> P  or  * = DISK TITLE )");
    window_print_at(maintenance_window, 5, 15, "Description:");
    window_print_at(maintenance_window, 5, 16, "Command:");

    fields_clear(maintenance_window);
    struct field_layout {
        int row;
        const char* mask;
        char* value;
        int type;
        const char* topic;
        int help_left, help_top;
    };
    // Type 'A' upper-cases the selection, so a typed "c" matches entry C. Topic names are padded
    // to 8 characters because set_help_topic compares that many.
    const std::array<field_layout, 3> fields = {{
        {14, SELECTION_MASK, selection_value, 'A', "select  ", 25, 7},
        {15, DESCRIPTION_MASK.data(), description_value.data(), 'a', "desc    ", 24, 8},
        {16, COMMAND_MASK.data(), command_value.data(), 'a', "command ", 24, 10},
    }};
    for (const field_layout& layout : fields) {
        entry_field* field = field_add(maintenance_window, 23, layout.row, layout.mask, layout.value, layout.type);
        if (!field) menu_out_of_memory();
        field_set_help(field, layout.topic, layout.help_left, layout.help_top);
    }
    // The selection was added first, so it heads the list; the other two fields take their text
    // unchecked.
    maintenance_window->first_field->check_fn = check_selection;

    message_window = menu_window(1, 21, 3, 80);
    window_set_color(message_window, WINDOW_ALL_SLOTS, 4, 6, WINDOW_BRIGHT);
    window_show(message_window);
}

void maintenance_screen() {
    load_config_for_update();
    load_help_file("hobravin.HLP");
    show_insert_cursor();
    build_maintenance_screen();
    show_message_text(ENTER_MESSAGE);
    last_selection = 0;
    // Starting as F2 makes the first pass blank the fields without storing anything. After another
    // key that ends the form, the values stay and editing resumes at the selection.
    int key = KEY_F2;
    while (key != KEY_ESC) {
        if (key == KEY_F2) fields_blank(maintenance_window);
        key = run_fields(maintenance_window);
        if (key == KEY_F2) {
            store_entry();
            draw_entry_list();
        } else if (key != KEY_ESC) {
            show_message_text("\n Non-Active key, No Update Done.");
        }
    }
    if (config_changed) save_config();
    // Edits not stored with F2 go without a question.
    window_close(maintenance_window);
    window_close(message_window);
    // Null again, so that the next visit's first draw_entry_list does not touch a closed window.
    maintenance_window = message_window = nullptr;
}
