// menucfg make TEXT CONFIG | menucfg dump CONFIG [TEXT]: turns a menu configuration file into a
// plain text of its fields and back, so that menus can be kept in version control and mended by
// hand. A dump made back into a file gives the same bytes: what lies after the end of a field's
// text, carriage returns and a tail beyond the 1505 bytes are all in the text.
//
// The text: one line per field, NAME "TEXT" ["AFTER"]; # starts a comment. Names: A.description
// to P.description, A.command to P.command, title, marker, and tail (as many lines as it takes,
// joined). Texts hold the bytes of the file: printable ASCII as it stands, \" and \\, the PC's
// own characters as the UTF-8 of their glyphs, anything else as \xHH. AFTER holds the bytes after
// the NUL that ends the text, when they are not all NUL. A field left out is empty; a marker left
// out is "@".

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/config.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: menucfg make TEXT CONFIG\n"
                                   "       menucfg dump CONFIG [TEXT]\n"
                                   "make writes the menu configuration file CONFIG from its text form TEXT; dump\n"
                                   "writes the text form of CONFIG to TEXT, or to standard output. Dumping and\n"
                                   "making again keeps every byte. - is standard input or output.\n";

constexpr int STATUS_ERROR = 1;
constexpr char CR = '\r';
constexpr size_t TAIL_BYTES_PER_LINE = 48;

constexpr const char* TEXT_HEADER =
    "# Menu configuration for hobravin; menucfg make turns this text into the file again.\n"
    "# NAME \"TEXT\" per field; \\\" \\\\ and \\xHH for bytes that are not printable; a second text\n"
    "# holds what the file keeps after the end of the first.\n";

struct named_field {
    std::string name;
    config_field field;
};

// The fields in file order; they cover the 1505 bytes without a gap.
std::vector<named_field> field_table() {
    std::vector<named_field> table;
    for (int entry = 0; entry < MENU_ENTRIES; ++entry) {
        const std::string letter(1, static_cast<char>('A' + entry));
        table.push_back({letter + ".description", description_field(entry)});
        table.push_back({letter + ".command", command_field(entry)});
    }
    table.push_back({"title", DISK_TITLE_FIELD});
    table.push_back({"marker", MARKER_FIELD});
    return table;
}

[[noreturn]] void fail(const std::string& message) {
    pc_put(PC_STDERR, "menucfg: " + message + "\n");
    pc_exit(STATUS_ERROR);
}

// "-" is standard input where a file is read, standard output where one is written.
bool is_standard_stream(const std::string& name) { return name == "-"; }

std::string read_standard_input() {
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read standard input");
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::string read_whole_file(const std::string& name) {
    if (is_standard_stream(name)) return read_standard_input();
    int handle = pc_open(name.c_str(), PC_READ);
    if (handle < 0) fail("cannot open " + name);
    std::string bytes;
    const int64_t size = pc_file_size(handle);
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        if (pc_read(handle, bytes.data(), bytes.size()) != size) fail("cannot read " + name);
    }
    pc_close(handle);
    return bytes;
}

void write_whole_file(const std::string& name, std::string_view bytes) {
    if (is_standard_stream(name)) {
        if (!pc_write_fd(1, bytes.data(), bytes.size())) fail("cannot write standard output");
        return;
    }
    int handle = pc_create(name.c_str(), PC_WRITE);
    if (handle < 0) fail("cannot create " + name);
    const bool written = pc_write(handle, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
    if (pc_close(handle) != 0 || !written) fail("cannot write " + name);
}

// The bytes the menu reads of a field: carriage returns are dropped on reading.
size_t read_length(std::string_view raw) {
    size_t n = 0;
    for (char ch : raw) n += ch != CR;
    return n;
}

// ---- The text form of bytes.

// A byte of the PC's code page above ASCII shows as its glyph when the glyph leads back to it.
bool has_glyph(uint8_t byte) { return byte >= 0x80 && byte != 0xFF && cp437_from_unicode(CP437_GLYPHS[byte]) == byte; }

std::string quoted(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : bytes) {
        const auto byte = static_cast<uint8_t>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (is_plain_byte(byte)) {
            out += ch;
        } else if (has_glyph(byte)) {
            utf8_append(out, CP437_GLYPHS[byte]);
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out + '"';
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// Where a line of the text is read: for the messages.
struct text_place {
    const std::string* file;
    int line;
    [[noreturn]] void fail(const std::string& message) const {
        ::fail(*file + ":" + std::to_string(line) + ": " + message);
    }
};

// One quoted text at the front of rest, taken off it.
std::string unquoted(std::string_view& rest, const text_place& at) {
    if (rest.empty() || rest.front() != '"') at.fail("a text in double quotes expected");
    rest.remove_prefix(1);
    std::string out;
    for (;;) {
        if (rest.empty()) at.fail("the text has no closing quote");
        const char ch = rest.front();
        if (ch == '"') {
            rest.remove_prefix(1);
            return out;
        }
        if (ch == '\\') {
            if (rest.size() >= 2 && (rest[1] == '"' || rest[1] == '\\')) {
                out += rest[1];
                rest.remove_prefix(2);
            } else if (rest.size() >= 4 && rest[1] == 'x' && hex_value(rest[2]) >= 0 && hex_value(rest[3]) >= 0) {
                out += static_cast<char>(hex_value(rest[2]) * 16 + hex_value(rest[3]));
                rest.remove_prefix(4);
            } else {
                at.fail("unknown escape: use \\\", \\\\ or \\xHH");
            }
        } else if (static_cast<uint8_t>(ch) < 0x80) {
            out += ch;
            rest.remove_prefix(1);
        } else {
            char32_t code_point = 0;
            const int taken = utf8_decode(rest, code_point);
            const int byte = taken > 0 ? cp437_from_unicode(code_point) : -1;
            if (byte < 0) at.fail("a character that the PC's code page lacks (write its byte as \\xHH)");
            out += static_cast<char>(byte);
            rest.remove_prefix(static_cast<size_t>(taken));
        }
    }
}

void skip_blanks(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
}

// ---- make

// A field's bytes from its text and what follows its end, filled out with NULs to its width.
std::string field_bytes(const named_field& f, const std::string& text, const std::optional<std::string>& after,
                        const text_place& at) {
    std::string raw = text;
    if (after || read_length(text) < f.field.size) raw += '\0' + after.value_or("");
    const size_t length = read_length(raw);
    if (length > f.field.size)
        at.fail(f.name + " takes at most " + std::to_string(f.field.size - 1) + " characters (" +
                std::to_string(f.field.size) + " with nothing after)");
    return raw + std::string(f.field.size - length, '\0');
}

void make(const std::string& text_name, const std::string& config_name) {
    const std::vector<named_field> table = field_table();
    std::vector<std::optional<std::string>> fields(table.size());
    std::string tail;
    const std::string text = read_whole_file(text_name);
    std::string_view rest = text;
    for (text_place at{&text_name, 1}; !rest.empty(); ++at.line) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == CR) line.remove_suffix(1);
        skip_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        const size_t name_end = line.find_first_of(" \t\"");
        const std::string_view name = line.substr(0, name_end);
        line.remove_prefix(name.size());
        skip_blanks(line);
        const std::string first = unquoted(line, at);
        skip_blanks(line);
        std::optional<std::string> after;
        if (!line.empty() && name != "tail") {
            after = unquoted(line, at);
            skip_blanks(line);
        }
        if (!line.empty()) at.fail("nothing may follow the text" + std::string(name == "tail" ? "" : "s"));
        if (name == "tail") {
            tail += first;
            continue;
        }
        size_t i = 0;
        while (i < table.size() && table[i].name != name) ++i;
        if (i == table.size()) at.fail("unknown field \"" + escaped_bytes(name) + "\"");
        if (fields[i]) at.fail(std::string(name) + " is given twice");
        fields[i] = field_bytes(table[i], first, after, at);
    }

    std::string bytes;
    const text_place none{&text_name, 0};
    for (size_t i = 0; i < table.size(); ++i)
        bytes += fields[i] ? *fields[i] : field_bytes(table[i], table[i].name == "marker" ? "@" : "", {}, none);
    write_whole_file(config_name, bytes + tail);
}

// ---- dump

void dump(const std::string& config_name, const std::string& text_name) {
    const std::vector<named_field> table = field_table();
    const std::string bytes = read_whole_file(config_name);
    // The bytes of each field as the file holds them: the menu reads the file in text mode, so a
    // carriage return goes with the byte after it and does not count.
    std::vector<std::string> raw(table.size());
    size_t position = 0, field = 0, used = 0;
    for (; used < bytes.size() && position < MENU_CONFIG_SIZE; ++used) {
        while (position >= table[field].field.offset + table[field].field.size) ++field;
        raw[field] += bytes[used];
        position += bytes[used] != CR;
    }
    if (position < MENU_CONFIG_SIZE)
        fail(config_name + " holds " + std::to_string(position) + " bytes of a menu; a menu has " +
             std::to_string(MENU_CONFIG_SIZE));

    std::string out = TEXT_HEADER;
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string_view field_raw = raw[i];
        const size_t nul = field_raw.find('\0');
        std::string line =
            table[i].name + std::string(16 - table[i].name.size(), ' ') + quoted(field_raw.substr(0, nul));
        if (nul != std::string_view::npos) {
            std::string_view after = field_raw.substr(nul + 1);
            while (!after.empty() && after.back() == '\0') after.remove_suffix(1);
            if (!after.empty()) line += ' ' + quoted(after);
        }
        out += line + '\n';
    }
    for (std::string_view tail = std::string_view(bytes).substr(used); !tail.empty();
         tail.remove_prefix(std::min(tail.size(), TAIL_BYTES_PER_LINE)))
        out += "tail            " + quoted(tail.substr(0, TAIL_BYTES_PER_LINE)) + '\n';

    write_whole_file(text_name, out);
    std::string marker = raw.back();
    std::erase(marker, CR);
    if (marker != std::string("@\0", 2))
        pc_put(PC_STDERR, "menucfg: warning: " + config_name + " has no valid marker: the menu refuses it\n");
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    const tool_usage usage = {"menucfg", USAGE_TEXT};
    const int first = tool_options(argc, argv, usage);
    const int operands = argc - first;
    const std::string command = operands > 0 ? argv[first] : "";
    if (command == "make" && operands == 3) {
        make(argv[first + 1], argv[first + 2]);
    } else if (command == "dump" && (operands == 2 || operands == 3)) {
        dump(argv[first + 1], operands == 3 ? argv[first + 2] : "-");
    } else {
        tool_usage_error(usage, command.empty() ? "make or dump expected" : "make TEXT CONFIG or dump CONFIG [TEXT]");
    }
    return 0;
}
