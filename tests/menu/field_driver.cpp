// A window form for the field tests, run with a scripted keyboard.
//   field_driver [--help FILE] [--edit] [--hot F1|none] FIELD...
// FIELD is TYPE|MASK|VALUE|FLAGS; FLAGS: P protected, K a check function that keeps the cursor
// on its first call, H a help function (puts "#" first in the value), T the help topic "desc    ".
// Prints the key that ended the form (or the edit with --edit), hot_key afterwards, the calls of
// the check and help functions, the cursor shape and each value in brackets.

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "menu/field.h"
#include "menu/help.h"
#include "menu/window.h"
#include "platform/host.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "platform/video.h"
#include "screen/console.h"

namespace {

int checks = 0, helps = 0;

int keep_once(char*) { return checks++ == 0 ? 1 : 0; }
void help_here(char* value) {
    ++helps;
    value[0] = '#';
}

void show_background() {
    for (int i = 0; i < 2000; ++i)
        video_write_cell(COLOR_VIDEO_SEGMENT, static_cast<uint16_t>(i * 2),
                         static_cast<uint16_t>(0x1E00 | ('a' + i % 26)));
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    bool edit_only = false;
    std::deque<std::string> values;  // stable addresses for the fields
    std::vector<std::vector<std::string>> fields;
    show_background();
    window* win = window_create(2, 3, 8, 70);
    window_show(win);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" && i + 1 < argc) {
            load_help_file(argv[++i]);
        } else if (arg == "--edit") {
            edit_only = true;
        } else if (arg == "--hot" && i + 1 < argc) {
            std::string hot = argv[++i];
            if (hot == "F1") {
                hot_key = KEY_F1;
                hot_key_handler = show_help;
            }
        } else {
            std::vector<std::string> parts;
            size_t start = 0, bar;
            while ((bar = arg.find('|', start)) != std::string::npos) {
                parts.push_back(arg.substr(start, bar - start));
                start = bar + 1;
            }
            parts.push_back(arg.substr(start));
            parts.resize(4);
            fields.push_back(parts);
        }
    }
    std::vector<std::string> masks;
    masks.reserve(fields.size());
    int row = 0;
    for (auto& field : fields) {
        masks.push_back(field[1]);
        values.push_back(field[2]);
        entry_field* f = field_add(win, 3, row++, masks.back().c_str(), values.back().data(), field[0][0]);
        for (char flag : field[3]) {
            if (flag == 'P') f->is_protected = 1;
            if (flag == 'K') f->check_fn = keep_once;
            if (flag == 'H') f->help_fn = help_here;
            if (flag == 'T') field_set_help(f, "desc    ", 24, 10);
        }
    }
    pc_screen_dump();  // the screen before the form runs
    int key = edit_only ? field_edit(win, win->first_field) : run_fields(win);
    pc_printf(PC_STDOUT, "key=%d hot=%d checks=%d helps=%d\n", key, hot_key, checks, helps);
    for (const std::string& v : values) pc_printf(PC_STDOUT, "[%s]\n", v.c_str());
    return 0;
}
