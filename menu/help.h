#pragma once
// The help viewer (F1, through the hot key of read_key) and the error window.
//
// Help file: topics, each a header line "<" + an 8-character name (blank-padded; the rest of the
// line is ignored), then its text lines up to the next line that begins with "<". A line that
// begins with "<end>", or the end of the file, ends the topics; at most 25 are indexed. Lines
// longer than 79 characters are read as several lines.

#include <cstdint>

constexpr int HELP_MAX_TOPICS = 25;
constexpr int HELP_LINE_SIZE = 80;  // a line of at most 79 characters and its NUL

struct help_topic {
    char name[9];      // the 8 characters after "<", NUL-padded when the header is shorter
    int height;        // rows of the help window: 3 plus the topic's text lines
    int width;         // columns: at least 18, and every line's length (with its LF) plus 2
    int64_t position;  // file position of the first text line
};

extern help_topic help_topics[HELP_MAX_TOPICS];
extern int topic_count;
extern int current_topic;  // topic_count when the last set_help_topic matched nothing
extern int help_col, help_row;

// Indexes the file once per run (a name already given is not tried again) and puts the help
// viewer on F1.
void load_help_file(const char* name);
// The next line of the help file with its LF, at most 79 characters; "<end>" at the end.
void read_help_line(char* buffer);
void set_help_topic(const char* name, int column, int row);
// The hot-key handler: the chosen topic in a window until F1 or Esc.
void show_help();

// A yellow-on-red " ERROR! " window with the text and a beep; it stays until close_error_window.
void show_error_window(const char* text);
void close_error_window();
