#include "menu/menu_loop.h"

#include <array>
#include <string>

#include "menu/config.h"
#include "menu/maint.h"
#include "menu/menu_screen.h"
#include "menu/window.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/streams.h"
#include "screen/console.h"

int menu_running = 0;

namespace {

constexpr uint16_t NORMAL_CURSOR = 0x0607;
constexpr size_t PATH_SHOWN = 38;  // columns 6 to 43: the blanks at column 44 come after it
constexpr int ENTRY_ROWS = 8;
constexpr char COMMAND_SEPARATOR = '~';

// Each pass runs the commands in the configuration directory when a file was named.
bool argument_given = false;

// Text from the file, cell by cell: it is never a format, and a field without a NUL ends at its
// width.
void put_field_at(std::string_view text, int col, int row) {
    for (char ch : text) put_cell_at(col++, row, static_cast<unsigned char>(ch));
}

// A host name is UTF-8 and the screen code page 437: the characters of the path, not its bytes.
// A byte that is not UTF-8 stays as it is; a character the code page lacks shows as "?".
std::string screen_text(std::string_view host) {
    std::string out;
    while (!host.empty()) {
        char32_t code_point;
        const int length = utf8_decode(host, code_point);
        if (length <= 0) {
            out += host.front();
            host.remove_prefix(1);
            continue;
        }
        const int code = cp437_from_unicode(code_point);
        out += static_cast<char>(code < 0 ? '?' : code);
        host.remove_prefix(static_cast<size_t>(length));
    }
    return out;
}

void change_to(int drive, const std::string& directory) {
    pc_set_drive(drive);
    if (pc_change_directory(directory.c_str()) != 0) {
        pc_printf(PC_STDOUT, "CHDIR error:%s*", directory.c_str());
        pc_exit(0);
    }
}

}  // namespace

void draw_menu() {
    clear_screen();
    set_text_color(6, 1, 8);
    write_title_line();
    put_field_at(config_text(menu_copy, DISK_TITLE_FIELD), 25, 2);
    for (int i = 0; i < ENTRY_ROWS; ++i) {
        const int row = 4 + 2 * i;
        std::array<char, 4> letter = {static_cast<char>('A' + i), ' ', '-', '\0'};
        put_text_at(letter.data(), 1, row);
        put_field_at(config_text(menu_copy, description_field(i)), 5, row);
        letter[0] = static_cast<char>('I' + i);
        put_text_at(letter.data(), 44, row);
        put_field_at(config_text(menu_copy, description_field(ENTRY_ROWS + i)), 48, row);
    }
    put_text_at("F9- Update Menu                   ", 1, 21);
    put_text_at("PATH=", 1, 22);
    put_text_at("                             ", 6, 22);
    put_field_at(screen_text(config_path).substr(0, PATH_SHOWN), 6, 22);
    put_text_at("Z - Reload Menu Configuration     ", 44, 21);
    put_text_at("                                  ", 44, 22);
    put_text_at("Press the letter for the selection.                            (ESC exits menu)", 0, 24);
}

void run_menu_command(std::string_view command) {
    show_cursor(NORMAL_CURSOR);
    clear_screen();
    // n separators run n + 1 segments, empty ones too.
    for (;;) {
        const size_t end = command.find(COMMAND_SEPARATOR);
        const std::string segment(command.substr(0, end));
        pc_run_command(segment.c_str());
        if (end == std::string_view::npos) break;
        command.remove_prefix(end + 1);
    }
}

void confirm_exit() {
    window* question = menu_window(20, 5, 9, 40);
    window_print_at(question, 3, 3, "Exit from this menu (Y/N)?");
    window_show(question);
    for (;;) {
        const int key = ascii_upper(read_key());
        if (key == 'Y') menu_running = 0;
        if (key == 'Y' || key == 'N') break;
    }
    window_close(question);
}

int menu_main(int argc, char** argv) {
    if (argc > 2) {
        pc_put(PC_STDOUT, "\nUSAGE ERROR, Usage is\n HOBRAVIN configfile\n");
        pc_exit(1);
    }
    argument_given = argc == 2;
    form_config_path(argument_given ? argv[1] : nullptr);
    load_menu_config();
    init_video();
    menu_running = 1;
    while (menu_running) {
        if (argument_given) change_to(config_drive, config_directory);
        hide_cursor();
        draw_menu();
        const int key = ascii_upper(read_key());
        if (key >= 'A' && key < 'A' + MENU_ENTRIES) {
            run_menu_command(config_text(menu_copy, command_field(key - 'A')));
        } else if (key == 'Z') {
            load_menu_config();
        } else if (key == KEY_F9) {
            maintenance_screen();
            load_menu_config();
        } else if (key == KEY_ESC) {
            confirm_exit();
        }
        // Whatever directory a command left behind, on any drive, is undone before the next pass.
        change_to(start_drive, start_directory);
    }
    clear_screen();
    show_cursor(NORMAL_CURSOR);
    return 0;
}
