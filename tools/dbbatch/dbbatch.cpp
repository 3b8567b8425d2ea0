// dbbatch [-e] [PATH-PREFIX]: the engine's operations on ASSETS, one command per line of standard
// input, one result line per command on standard output.

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbbatch [-e] [PATH-PREFIX]\n"
                                   "Runs database commands on ASSETS, one per line of standard input:\n"
                                   "  add V1<TAB>...<TAB>V13    update V1<TAB>...<TAB>V13    delete\n"
                                   "  find K KEY    findge K KEY    exists K KEY\n"
                                   "  first K    last K    next K    prev K    current K\n"
                                   "  stored    reopen\n"
                                   "  -e, --stop-on-error  end with status 1 at the first -1 result or bad line\n";

constexpr int ASSETS_FILE = 0;
constexpr int ASSETS_FILES[] = {ASSETS_FILE, -1};

enum class command_kind { add, update, remove, find, findge, exists, walk, stored, reopen };

struct command_entry {
    std::string_view word;
    command_kind kind;
    int (*walk)(int, int, char*);  // the walks of an index
};

constexpr std::array<command_entry, 13> COMMANDS = {{
    {"add", command_kind::add, nullptr},
    {"update", command_kind::update, nullptr},
    {"delete", command_kind::remove, nullptr},
    {"find", command_kind::find, nullptr},
    {"findge", command_kind::findge, nullptr},
    {"exists", command_kind::exists, nullptr},
    {"first", command_kind::walk, first_record},
    {"last", command_kind::walk, last_record},
    {"next", command_kind::walk, next_record},
    {"prev", command_kind::walk, prev_record},
    {"current", command_kind::walk, current_record},
    {"stored", command_kind::stored, nullptr},
    {"reopen", command_kind::reopen, nullptr},
}};

struct batch_state {
    std::string prefix;
    std::unique_ptr<char[]> record;
    long line_number = 0;
    bool had_error = false;
    bool stop_on_error = false;  // a failed find keeps the current record: a later delete would hit it
    bool to_terminal = false;    // values are shown escaped, so that no stored byte drives the terminal
};

// The end of a run cut short by --stop-on-error: the database closed as at the end of input.
[[noreturn]] void stop_run() {
    close_database();
    pc_exit(1);
}

// A line we cannot run: said on standard error, skipped, and the exit status becomes 2.
void line_error(batch_state& batch, const std::string& what) {
    pc_printf(PC_STDERR, "error %ld: %s\n", batch.line_number, what.c_str());
    batch.had_error = true;
    if (batch.stop_on_error) stop_run();
}

// The 13 TAB-separated values into the slots of a record, each padded with blanks or cut.
bool parse_record(batch_state& batch, std::string_view values, char* record) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = values.find('\t', start);
        fields.push_back(values.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    const int16_t* list = file_element_lists[ASSETS_FILE];
    size_t elements = 0;
    while (list[elements] != 0) ++elements;
    if (fields.size() != elements) {
        line_error(batch, "expected " + std::to_string(elements) + " values, got " + std::to_string(fields.size()));
        return false;
    }
    // A first value beginning FF FF would read back as a freed record and vanish from every walk.
    if (fields[0].size() >= 2 && static_cast<unsigned char>(fields[0][0]) == 0xFF &&
        static_cast<unsigned char>(fields[0][1]) == 0xFF) {
        line_error(batch, "the first value begins with the bytes FF FF, which mark a freed record");
        return false;
    }
    clear_record(ASSETS_FILE, record);
    for (size_t i = 0; i < elements; ++i) {
        const size_t width = static_cast<size_t>(element_width(list[i]));
        fields[i].substr(0, width).copy(record + element_offset(list[i], list), width);
    }
    return true;
}

// "K" or "K REST": the index number, and the rest after one blank.
bool parse_index(batch_state& batch, std::string_view args, bool with_key, int& index_number, std::string_view& rest) {
    const size_t blank = args.find(' ');
    const std::string_view number = args.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), index_number);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || index_number < 1 ||
        index_number > index_count(ASSETS_FILE)) {
        line_error(batch, "no index number " + escaped_bytes(number));
        return false;
    }
    if (!with_key && blank != std::string_view::npos) {
        line_error(batch, "unexpected text after the index number");
        return false;
    }
    return true;
}

void print_result(const batch_state& batch, const char* word, int result, bool reads_record, const char* record) {
    if (result != 0) {
        pc_printf(PC_STDOUT, "%s -1 err=%d\n", word, db_error);
    } else if (reads_record) {
        // Bounded by the width: a damaged record need not hold the NUL that ends its value.
        const char* key = record + element_offset(1, file_element_lists[ASSETS_FILE]);
        const std::string_view value(key, strnlen(key, static_cast<size_t>(element_width(1))));
        const std::string shown = batch.to_terminal ? escaped_bytes(value) : std::string(value);
        pc_printf(PC_STDOUT, "%s 0 @%ld |%s|\n", word, static_cast<long>(current_address(ASSETS_FILE)), shown.c_str());
    } else {
        pc_printf(PC_STDOUT, "%s 0\n", word);
    }
    // A program that sends a command and waits for its answer gets it now, and a signal loses no
    // result of a command already done.
    pc_flush(PC_STDOUT);
}

void run_line(batch_state& batch, std::string_view line) {
    const size_t blank = line.find(' ');
    const std::string word(line.substr(0, blank));
    const std::string_view args = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const bool has_args = blank != std::string_view::npos;
    char* record = batch.record.get();

    const command_entry* command = nullptr;
    for (const command_entry& entry : COMMANDS)
        if (entry.word == word) command = &entry;
    if (command == nullptr) return line_error(batch, "not a command: " + escaped_bytes(word));
    // A stored value is its characters up to the first NUL: the bytes after one would stay in the
    // record and its keys, unseen.
    if (args.find('\0') != std::string_view::npos) return line_error(batch, "a value holds a NUL byte");

    int result = 0;
    bool reads_record = true;
    switch (command->kind) {
    case command_kind::add:
    case command_kind::update:
        if (!parse_record(batch, args, record)) return;
        result =
            command->kind == command_kind::add ? add_record(ASSETS_FILE, record) : update_record(ASSETS_FILE, record);
        reads_record = false;
        break;
    case command_kind::remove:
    case command_kind::stored:
    case command_kind::reopen:
        if (has_args) return line_error(batch, word + " takes nothing after it");
        if (command->kind == command_kind::remove) {
            result = delete_record(ASSETS_FILE);
            reads_record = false;
        } else if (command->kind == command_kind::stored) {
            result = read_stored_record(ASSETS_FILE, record);
        } else {
            close_database();
            open_database(batch.prefix, ASSETS_FILES);
            reads_record = false;
        }
        break;
    case command_kind::find:
    case command_kind::findge:
    case command_kind::exists: {
        int k = 0;
        std::string_view text;
        if (!parse_index(batch, args, true, k, text)) return;
        char key[KEY_AREA_SIZE];
        const size_t length = static_cast<size_t>(index_key_length(ASSETS_FILE, k));
        std::fill(key, key + length, ' ');
        text.substr(0, length).copy(key, length);
        if (command->kind == command_kind::find) {
            result = find_record(ASSETS_FILE, k, key, record);
        } else if (command->kind == command_kind::findge) {
            result = find_record_at_or_after(ASSETS_FILE, k, key, record);
        } else {
            result = key_exists(ASSETS_FILE, k, key);
            reads_record = false;
        }
        break;
    }
    case command_kind::walk: {
        int k = 0;
        std::string_view rest;
        if (!parse_index(batch, args, false, k, rest)) return;
        result = command->walk(ASSETS_FILE, k, record);
        break;
    }
    }
    print_result(batch, word.c_str(), result, reads_record, record);
    if (result != 0 && batch.stop_on_error) stop_run();
}

constexpr tool_usage USAGE = {"dbbatch", USAGE_TEXT};

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    batch_state batch;
    static const option long_options[] = {{"stop-on-error", no_argument, nullptr, 'e'}, {nullptr, 0, nullptr, 0}};
    const int first =
        tool_options(argc, argv, USAGE, "e", long_options, [&](int, const char*) { batch.stop_on_error = true; });
    show_db_messages_on_message_line();
    end_fatal_message_lines();
    if (argc - first > 1) tool_usage_error(USAGE, "one PATH-PREFIX at most");
    batch.prefix = first < argc ? path_prefix(argv[first]) : "";
    batch.to_terminal = pc_stream_is_console(PC_STDOUT);
    batch.record = std::make_unique<char[]>(static_cast<size_t>(record_length(ASSETS_FILE)));
    open_database(batch.prefix, ASSETS_FILES);

    char* buffer = nullptr;
    size_t capacity = 0;
    for (;;) {
        // Between two commands: a signal that came while the last one changed the database ends
        // the run here, rather than after a read that may wait for ever on a pipe held open.
        pc_stop_point();
        const ssize_t got = getline(&buffer, &capacity, stdin);
        if (got <= 0) break;
        std::string_view line(buffer, static_cast<size_t>(got));
        ++batch.line_number;
        if (line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // lines written on DOS
        if (!line.empty() && line[0] != '#') run_line(batch, line);
    }
    std::free(buffer);
    close_database();
    // Results that never reached their file are no success.
    pc_flush(PC_STDOUT);
    if (pc_stream_failed(PC_STDOUT)) {
        pc_put(PC_STDERR, "dbbatch: the results could not be written to standard output\n");
        pc_exit(1);
    }
    pc_exit(batch.had_error ? 2 : 0);
}
