#include "menu/help.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "menu/menu_file.h"
#include "menu/window.h"
#include "platform/files.h"
#include "screen/console.h"

help_topic help_topics[HELP_MAX_TOPICS];
int topic_count = 0;
int current_topic = 0;
int help_col = 0, help_row = 0;

namespace {

constexpr int BELL = 7;
constexpr int HIDDEN_ROW = 25;  // below the screen: the cursor is not seen
constexpr int MIN_HELP_WIDTH = 18;
constexpr int MIN_ERROR_WIDTH = 10;
constexpr char END_MARK[] = "<end>";
constexpr char RETURN_HINT[] = " F1 or ESC to return";
// How much of the file is read: far more than 25 topics need, and a file that has no end (or no
// "<end>" for gigabytes) still ends the indexing at once.
constexpr int64_t HELP_READ_LIMIT = 1 << 20;

// The help file stays open to the end of the run (the end of the process closes it); show_help
// seeks in it.
int help_file = -1;
std::string help_file_name;
// Closing the window by any way (window_close_all too) sets this back to null.
window* error_window = nullptr;

bool is_end(const char* line) { return std::strncmp(line, END_MARK, 5) == 0; }

void put_plain(window* win, const char* text) {
    for (const char* p = text; *p; ++p) window_putc(win, static_cast<uint8_t>(*p));
}

}  // namespace

void read_help_line(char* buffer) {
    int length = 0;
    char ch;
    const bool within = help_file >= 0 && pc_seek(help_file, 0, PC_SEEK_CUR) < HELP_READ_LIMIT;
    while (within && length < HELP_LINE_SIZE - 1 && pc_read(help_file, &ch, 1) == 1) {
        buffer[length++] = ch;
        if (ch == '\n') break;
    }
    buffer[length] = '\0';
    if (length == 0) std::strcpy(buffer, END_MARK);
}

void load_help_file(const char* name) {
    if (help_file_name == name) return;
    hot_key_handler = show_help;
    hot_key = KEY_F1;
    topic_count = 0;
    help_file_name = name;
    if (help_file >= 0) pc_close(help_file);
    help_file = menu_open_file(name, PC_READ | PC_TEXT);
    if (help_file < 0) return;
    char line[HELP_LINE_SIZE];
    read_help_line(line);
    // Lines ahead of the first header belong to no topic.
    while (line[0] != '<') read_help_line(line);
    while (topic_count < HELP_MAX_TOPICS && !is_end(line)) {
        help_topic& topic = help_topics[topic_count];
        std::memset(topic.name, 0, sizeof topic.name);
        for (int i = 0; i < 8 && line[i + 1]; ++i) topic.name[i] = line[i + 1];
        topic.height = 3;
        topic.width = MIN_HELP_WIDTH;
        topic.position = pc_seek(help_file, 0, PC_SEEK_CUR);
        for (read_help_line(line); line[0] != '<'; read_help_line(line)) {
            ++topic.height;
            int width = static_cast<int>(std::strlen(line)) + 2;
            if (width >= topic.width) topic.width = width;
        }
        ++topic_count;
    }
}

void set_help_topic(const char* name, int column, int row) {
    current_topic = 0;
    while (current_topic < topic_count && !(name && std::strncmp(help_topics[current_topic].name, name, 8) == 0))
        ++current_topic;
    help_col = column;
    help_row = row;
}

void show_help() {
    if (topic_count == 0 || current_topic == topic_count) return;
    const help_topic& topic = help_topics[current_topic];
    int col, row;
    get_cursor(col, row);
    set_cursor(0, HIDDEN_ROW);
    if (window* win = window_create(help_col, help_row, topic.height, topic.width)) {
        window_set_color(win, WINDOW_ALL_SLOTS, 7, 0, 0);
        window_show(win);
        pc_seek(help_file, topic.position, PC_SEEK_SET);
        char line[HELP_LINE_SIZE];
        for (int i = 0; i < topic.height - 3; ++i) {
            read_help_line(line);
            put_plain(win, line);
        }
        put_plain(win, RETURN_HINT);
        for (int key = read_key(); key != hot_key && key != KEY_ESC; key = read_key()) put_char(BELL);
        window_close(win);
    }
    set_cursor(col, row);
}

void show_error_window(const char* text) {
    close_error_window();  // one error window at a time
    int width = std::max(static_cast<int>(std::strlen(text)) + 2, MIN_ERROR_WIDTH);
    error_window = window_create(50, 22, 3, width);
    if (!error_window) return;
    error_window->holder = &error_window;
    window_set_color(error_window, WINDOW_ALL_SLOTS, 4, 6, WINDOW_BRIGHT);
    window_set_title(error_window, " ERROR! ");
    window_show(error_window);
    put_plain(error_window, text);
    put_char(BELL);
}

void close_error_window() {
    if (error_window) window_close(error_window);
    error_window = nullptr;
}
