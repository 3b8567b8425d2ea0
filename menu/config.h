#pragma once
// The menu configuration file: one block of 1505 bytes, sixteen entries of a description and a
// command for the letters A to P, the disk title and a two-byte marker, read and written in DOS
// text mode. Also the path state that the menu forms once from its command line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t MENU_CONFIG_SIZE = 1505;
constexpr int MENU_ENTRIES = 16;
constexpr size_t MENU_ENTRY_SIZE = 92;
constexpr size_t DESCRIPTION_SIZE = 31;  // 30 characters and a NUL
constexpr size_t COMMAND_SIZE = 61;      // 60 characters and a NUL
constexpr size_t DISK_TITLE_OFFSET = 1472;
constexpr size_t DISK_TITLE_SIZE = 31;
constexpr size_t CONFIG_MARKER_OFFSET = 1503;
constexpr size_t CONFIG_MARKER_SIZE = 2;
constexpr uint8_t CONFIG_MARKER = 0x40;  // '@', then a 0 byte

// The configuration files already written are laid out by these: the fields lie end to end,
// entry after entry, then the disk title and the marker, and nothing follows.
static_assert(MENU_CONFIG_SIZE == 1505, "a configuration file is one block of 1505 bytes");
static_assert(MENU_ENTRY_SIZE == 92 && DESCRIPTION_SIZE + COMMAND_SIZE == MENU_ENTRY_SIZE,
              "an entry is its description and its command");
static_assert(DISK_TITLE_OFFSET == MENU_ENTRY_SIZE * MENU_ENTRIES, "the disk title follows the sixteen entries");
static_assert(CONFIG_MARKER_OFFSET == DISK_TITLE_OFFSET + DISK_TITLE_SIZE &&
                  CONFIG_MARKER_OFFSET + CONFIG_MARKER_SIZE == MENU_CONFIG_SIZE,
              "the marker follows the disk title and ends the block");

using menu_config = std::array<char, MENU_CONFIG_SIZE>;

// One text field of the block: where it lies and how wide it is, its NUL included.
struct config_field {
    size_t offset;
    size_t size;
};

constexpr config_field description_field(int entry) {
    return {MENU_ENTRY_SIZE * static_cast<size_t>(entry), DESCRIPTION_SIZE};
}
constexpr config_field command_field(int entry) {
    return {MENU_ENTRY_SIZE * static_cast<size_t>(entry) + DESCRIPTION_SIZE, COMMAND_SIZE};
}
constexpr config_field DISK_TITLE_FIELD = {DISK_TITLE_OFFSET, DISK_TITLE_SIZE};
constexpr config_field MARKER_FIELD = {CONFIG_MARKER_OFFSET, CONFIG_MARKER_SIZE};

// A field's text: up to its first NUL, or its whole width when it holds none.
std::string_view config_text(const menu_config& block, config_field field);
// Copies text up to its first NUL, and that NUL, into the field; the bytes after it stay. The text
// is cut to leave room for the NUL.
void config_set_text(menu_config& block, config_field field, std::string_view text);
bool config_marker_ok(const menu_config& block);

// The two copies, never sharing storage: the menu's and the maintenance screen's. All zero bytes
// before the first load.
extern menu_config menu_copy;
extern menu_config maintenance_copy;

// Path state, set by form_config_path. Directories are DOS-style without a drive ("\" for the
// root); all are held in full, however long.
extern int start_drive;
extern std::string start_directory;
extern int config_drive;
extern std::string config_directory;
extern std::string config_path;  // "C:\DIR\NAME.EXT" as formed, for the screen and the messages

void form_config_path(const char* argument);  // argument: null when none was given

// Each returns only on success; the failures end the program with status 1 and their messages.
void load_menu_config();
void load_config_for_update();
void save_config();
