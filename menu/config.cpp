#include "menu/config.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "menu/menu_file.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/streams.h"

menu_config menu_copy{};
menu_config maintenance_copy{};

int start_drive = 0;
std::string start_directory = "\\";
int config_drive = 0;
std::string config_directory = "\\";
std::string config_path;

namespace {

constexpr std::string_view DEFAULT_NAME = "HOBRAVIN";
constexpr std::string_view DEFAULT_EXTENSION = ".CFG";

// The name the file is opened by. A relative directory in the argument is taken against the
// current directory of its drive at start: the passes change into that directory before a key is
// read, and the same relative name would then point one level deeper.
std::string open_path;

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// "\" and the current directory of a drive ("\" for its root, or a drive that is not mapped).
std::string rooted_directory(int drive) {
    std::string directory;
    if (pc_get_directory(drive, directory) != 0) directory.clear();
    return "\\" + directory;
}

std::string joined(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (out.empty() || !is_separator(out.back())) out += '\\';
    out += name;
    return out;
}

// A block of the file in text mode into a copy; what the read does not deliver stays as it was.
// False when the file could not be opened (or is no regular file).
bool read_block(menu_config& block, int mode) {
    int handle = menu_open_file(open_path.c_str(), mode | PC_TEXT);
    if (handle < 0) return false;
    pc_read(handle, block.data(), block.size());
    pc_close(handle);
    return true;
}

[[noreturn]] void fail(const char* format, const char* text = "") {
    pc_printf(PC_STDOUT, format, text);
    pc_exit(1);
}

}  // namespace

std::string_view config_text(const menu_config& block, config_field field) {
    const char* start = block.data() + field.offset;
    return {start, strnlen(start, field.size)};
}

void config_set_text(menu_config& block, config_field field, std::string_view text) {
    text = text.substr(0, std::min({text.find('\0'), text.size(), field.size - 1}));
    char* start = block.data() + field.offset;
    std::copy(text.begin(), text.end(), start);
    start[text.size()] = '\0';
}

bool config_marker_ok(const menu_config& block) {
    return static_cast<uint8_t>(block[CONFIG_MARKER_OFFSET]) == CONFIG_MARKER &&
           block[CONFIG_MARKER_OFFSET + 1] == '\0';
}

void form_config_path(const char* argument) {
    start_drive = pc_get_drive();
    start_directory = rooted_directory(start_drive);
    config_drive = start_drive;
    config_directory = start_directory;

    std::string_view rest = argument ? argument : "";
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string_view drive_part, directory_part;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        drive_part = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    if (size_t last = rest.find_last_of("\\/"); last != std::string_view::npos) {
        directory_part = rest.substr(0, last + 1);
        rest.remove_prefix(last + 1);
    }
    // Names and extensions stay whole: cut to 8 and 3 they would name other files here. A leading
    // dot starts an extension, so ".cfg" has an empty name and names the default file.
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) dot = rest.size();
    std::string_view name = rest.substr(0, dot), extension = rest.substr(dot);

    if (!drive_part.empty()) config_drive = std::toupper(static_cast<unsigned char>(drive_part[0])) - 'A';
    if (!directory_part.empty())
        config_directory =
            directory_part.size() > 1 ? directory_part.substr(0, directory_part.size() - 1) : directory_part;
    else if (!drive_part.empty())
        config_directory = rooted_directory(config_drive);
    if (name.empty()) {
        name = DEFAULT_NAME;
        extension = DEFAULT_EXTENSION;
    }

    const std::string drive_text = {static_cast<char>('A' + config_drive), ':'};
    const std::string file_name = std::string(name) + std::string(extension);
    config_path = drive_text + joined(config_directory, file_name);
    open_path = is_separator(config_directory.front())
                    ? config_path
                    : drive_text + joined(joined(rooted_directory(config_drive), config_directory), file_name);
}

void load_menu_config() {
    read_block(menu_copy, PC_READ);
    if (!config_marker_ok(menu_copy))
        fail("Invalid config file.\nFile=%s\nRestore this file from a backup or use correct file.\n",
             config_path.c_str());
}

void load_config_for_update() {
    if (!read_block(maintenance_copy, PC_READ_WRITE)) fail(" %s FILE NOT FOUND", config_path.c_str());
    if (!config_marker_ok(maintenance_copy)) fail("Invalid configuration file");
}

void save_config() {
    // Over the start of the file: neither created nor cut, so a longer file keeps its tail.
    int handle = menu_open_file(open_path.c_str(), PC_READ_WRITE | PC_TEXT);
    if (handle < 0) fail(" UPDATE CONFIG: HOBRAVIN.CFG FILE NOT FOUND");
    // A write that does not reach the file must not pass for a saved menu.
    int64_t written = pc_write(handle, maintenance_copy.data(), maintenance_copy.size());
    if (pc_close(handle) != 0 || written != static_cast<int64_t>(maintenance_copy.size()))
        fail(" UPDATE CONFIG: %s WRITE ERROR", open_path.c_str());
}
