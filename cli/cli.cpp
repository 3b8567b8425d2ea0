#include "cli/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "errors/db_error.h"
#include "platform/bytes.h"
#include "platform/streams.h"
#include "platform/video.h"

namespace {

// A program that has written to the screen (the message line of a fatal database error, say)
// leaves the terminal as the screen shows it, the cursor where the screen has it; only a message
// that went out as plain text needs its line ended.
bool screen_unwritten() {
    for (int row = 0; row < SCREEN_ROWS; ++row)
        for (int col = 0; col < SCREEN_COLS; ++col)
            if (pc_screen_cell(col, row) != 0x0720) return false;
    return true;
}

// The line of the engine's last message, ended on standard error: in a file or a pipe always, on
// the terminal when the message went out as text there.
void end_fatal_message_line() {
    if (!pc_stream_is_console(PC_STDERR) || screen_unwritten()) pc_put(PC_STDERR, "\n");
}

// The text on standard output, written directly (the emulated screen has nothing to do with it),
// each LF after a CR for the programs of the suite; the end of the program.
[[noreturn]] void answer_and_exit(const std::string& text, bool dos_lines) {
    pc_flush(PC_STDOUT);
    for (char c : text) {
        if (c == '\n' && dos_lines) std::fputc('\r', stdout);
        std::fputc(c, stdout);
    }
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

std::string version_line(const char* program) { return std::string(program) + " " + SUITE_VERSION + "\n"; }

}  // namespace

void handle_standard_options(int argc, char** argv, const char* program, const char* usage_text) {
    if (argc != 2) return;
    if (std::strcmp(argv[1], "--help") == 0)
        answer_and_exit(usage_text, true);
    else if (std::strcmp(argv[1], "--version") == 0)
        answer_and_exit(version_line(program), true);
}

[[noreturn]] void tool_usage_error(const tool_usage& tool, const std::string& message) {
    pc_put(PC_STDERR, std::string(tool.program) + ": " + message + "\n");
    if (tool.usage_text != nullptr) pc_put(PC_STDERR, tool.usage_text);
    pc_exit(2);
}

int tool_options(int argc, char** argv, const tool_usage& tool, const char* short_options, const option* long_options,
                 const std::function<void(int option, const char* value)>& take) {
    pc_set_line_end(pc_line_end::lf);  // every line a tool writes ends with LF, the engine's messages too
    std::vector<option> options;
    for (const option* o = long_options; o && o->name; ++o) options.push_back(*o);
    options.push_back({"help", no_argument, nullptr, 'h'});
    options.push_back({"version", no_argument, nullptr, TOOL_VERSION_OPTION});
    options.push_back({nullptr, 0, nullptr, 0});
    // ":" first: getopt_long reports a missing value as ':' and says nothing itself.
    const std::string shorts = std::string(":h") + short_options;
    opterr = 0;
    for (int o; (o = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr)) != -1;) {
        if (o == 'h')
            answer_and_exit(tool.usage_text, false);
        else if (o == TOOL_VERSION_OPTION)
            answer_and_exit(version_line(tool.program), false);
        else if (o == '?' || o == ':')
            tool_usage_error(tool, option_error(o, argv));
        else if (take)
            take(o, optarg);
    }
    return optind;
}

std::string path_prefix(std::string_view argument) {
    std::string prefix(argument);
    std::error_code ignored;
    if (!prefix.empty() && prefix.back() != '/' && std::filesystem::is_directory(prefix, ignored)) prefix += '/';
    return prefix;
}

std::string escaped_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (is_plain_byte(byte)) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string option_error(int result, char** argv) {
    // A long option is named as it was written; a short one by its letter, which may have come
    // in a cluster ("-ex").
    const std::string_view written = argv[optind - 1];
    std::string name = written.starts_with("--") ? std::string(written.substr(0, written.find('=')))
                                                 : std::string("-") + static_cast<char>(optopt);
    return result == ':' ? name + " needs a value" : "unknown option " + escaped_bytes(name);
}

void end_fatal_message_lines() { db_fatal_message_end_hook = end_fatal_message_line; }
