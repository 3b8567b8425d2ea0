/*
 * Collects output in one buffer and writes it when it is large, before a page prompt and at the
 * end. Callers run output_begin first, since it sets the descriptor and the terminal flag that
 * paging and column fitting depend on. They append through output_buffer and then call
 * output_written, or use table_begin and table_line, and finish with output_end, which writes the
 * rest and exits. A failed write is remembered and reported only there.
 */
#include "tools/query/query_output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "db/database.h"
#include "dict/dictionary.h"
#include "platform/cp437.h"
#include "platform/streams.h"
#include "tools/csv/engine_messages.h"

namespace {

// A threshold and not a limit: the buffer is tested after an append, so it can grow past this.
constexpr size_t FLUSH_SIZE = 1 << 16;

// Only the pointer is kept, so the string must last until output_end.
const char* program_name = "";
int output_fd = STDOUT_FILENO;
bool to_terminal = false;
std::string pending;
int write_error = 0;  // errno of the first failed write; nothing more is written after it

std::string page_header;
int lines_on_page = 0;
int keyboard = -1;  // the terminal that answers the prompt; -1: not opened yet, -2: none

// The buffer is emptied even after a failure, so a long run with a broken output does not pile up
// text.
void write_pending() {
    if (write_error == 0 && !pc_write_fd(output_fd, pending.data(), pending.size())) write_error = errno;
    pending.clear();
}

// Until Enter on the terminal. Without a terminal to read from, the pages simply follow.
void wait_for_enter() {
    if (keyboard == -1) keyboard = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (keyboard < 0) {
        // Remembers the failure, so that later pages do not try to open the terminal again.
        keyboard = -2;
        return;
    }
    // End of input or a read error ends the wait. An interrupted read goes round again and so
    // passes pc_stop_point before it blocks.
    for (char c = 0; c != '\n';) {
        pc_stop_point();
        const ssize_t got = read(keyboard, &c, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

}  // namespace

// Names must match exactly, in lower case; on false format is unchanged.
bool parse_output_format(std::string_view text, output_format& format) {
    if (text == "table")
        format = FORMAT_TABLE;
    else if (text == "csv")
        format = FORMAT_CSV;
    else if (text == "json")
        format = FORMAT_JSON;
    else
        return false;
    return true;
}

void output_begin(const char* program) {
    program_name = program;
    to_terminal = pc_stream_is_console(PC_STDOUT);
    output_fd = engine_messages_begin(program);
}

bool output_to_terminal() { return to_terminal; }

std::string& output_buffer() { return pending; }

void output_written() {
    if (pending.size() >= FLUSH_SIZE) write_pending();
}

void table_begin(std::string header) {
    page_header = std::move(header);
    pending.append(page_header);
    lines_on_page = 0;
}

void table_line(std::string_view line) {
    // The prompt waits until another line is due, so a table that exactly fills a page ends
    // without one. It has to be written out before the wait, or it would sit unseen in the buffer.
    // Header lines are not counted.
    if (to_terminal && lines_on_page == TABLE_PAGE_LINES) {
        pending.append("<cr> to continue...");
        write_pending();
        wait_for_enter();
        pending.append(page_header);
        lines_on_page = 0;
    }
    pending.append(line).push_back('\n');
    ++lines_on_page;
    output_written();
}

// Keeps the leading elements that fit the line and drops the rest. The copy ends with 0 because
// fitting_columns gets no length.
std::vector<int> table_columns(const std::vector<int>& elements) {
    std::vector<int16_t> list(elements.begin(), elements.end());
    list.push_back(0);
    const int count = fitting_columns(list.data(), to_terminal ? CONSOLE_LINE_WIDTH : OTHER_LINE_WIDTH);
    return {elements.begin(), elements.begin() + count};
}

// For a line of blanks alone the search gives npos, and npos + 1 is 0, so the whole line is
// erased.
void trim_trailing_blanks(std::string& line) { line.erase(line.find_last_not_of(' ') + 1); }

std::string table_header(const std::vector<int>& columns) {
    std::string names, dashes;
    for (int e : columns) {
        const auto width = static_cast<size_t>(column_width(e));
        const std::string_view name(element_name(e));
        // Each name takes its column width plus one blank: with a width of 6, a name of 4 letters
        // gets 3 blanks, and one of 9 is cut to 6 and gets 1.
        names.append(name.substr(0, width)).append(width + 1 - std::min(name.size(), width), ' ');
        dashes.append(width, '-').push_back(' ');
    }
    trim_trailing_blanks(names);
    trim_trailing_blanks(dashes);
    return names + "\n" + dashes + "\n";
}

// Appends exactly width characters, though perhaps more bytes. Each _ in the mask takes the next
// character of the value and other mask characters are copied: "010203" through __/__/__ gives
// 01/02/03. Past the end of the value, blanks fill the places.
void table_append_value(std::string& line, int element, const char* slot, int width) {
    const std::string_view mask = element_mask(element);
    size_t next = 0;  // of the value's characters
    const auto length = static_cast<size_t>(element_width(element));
    bool ended = false;  // a NUL ends the value
    for (size_t i = 0; i < static_cast<size_t>(width); ++i) {
        if (i < mask.size() && mask[i] != '_') {
            line.push_back(mask[i]);
            continue;
        }
        const auto byte = static_cast<unsigned char>(next < length && !ended ? slot[next++] : ' ');
        ended = ended || byte == 0;
        // Control bytes and 7Fh go out as glyphs, so stored data cannot steer the terminal.
        if (byte >= 0x20 && byte < 0x7F)
            line.push_back(static_cast<char>(byte));
        else if (byte == 0)
            line.push_back(' ');
        else
            utf8_append(line, CP437_GLYPHS[byte]);
    }
}

// The record must be laid out by record_list, as the offsets come from it. Values have the same
// widths as in table_header, which keeps them under their names.
std::string table_record_line(const std::vector<int>& columns, const int16_t* record_list, const char* record) {
    std::string line;
    for (int e : columns) {
        if (!line.empty()) line.push_back(' ');
        table_append_value(line, e, record + element_offset(e, record_list), column_width(e));
    }
    trim_trailing_blanks(line);
    return line;
}

// Does not return to the caller. A write error overrides status with 1; a reader that closed the
// pipe early gets the same status but no message.
void output_end(int status) {
    write_pending();
    close_database();
    engine_messages_end();
    if (write_error != 0) {
        pc_stop_point();  // a write given up for a stop is the stop's end, not a failure to report
        if (write_error != EPIPE)
            pc_put(PC_STDERR,
                   std::string(program_name) + ": cannot write standard output: " + std::strerror(write_error) + "\n");
        pc_exit(1);
    }
    pc_exit(status);
}
