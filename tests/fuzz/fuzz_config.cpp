// The menu configuration file and the forming of its path from the command line. Input: the
// length of an argument, the argument, then the bytes of a configuration file.
//
// The argument is formed into a path and that path is loaded (read only: whatever it names
// outside the scratch directory is never written). The file bytes are loaded from the scratch
// directory, saved back and loaded again.
//
// Oracles: a formed path begins with its drive; every field's text stays within its field; a
// block without CR or Ctrl-Z bytes comes back from a save and a load unchanged.

#include <algorithm>
#include <string>

#include "menu/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_fields(const menu_config& block) {
    for (int entry = 0; entry < MENU_ENTRIES; ++entry) {
        if (config_text(block, description_field(entry)).size() > DESCRIPTION_SIZE ||
            config_text(block, command_field(entry)).size() > COMMAND_SIZE)
            fuzz_fault("a field's text runs past its field");
    }
    if (config_text(block, DISK_TITLE_FIELD).size() > DISK_TITLE_SIZE) fuzz_fault("the disk title runs past its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in{{data, size}};
    const auto argument_bytes = in.take(in.byte() % 96);
    std::string argument(argument_bytes.begin(), argument_bytes.end());
    argument.resize(std::min(argument.find('\0'), argument.size()));  // a command line holds no NUL

    form_config_path(argument.c_str());
    if (config_path.size() < 2 || config_path[0] < 'A' || config_path[0] > 'Z' || config_path[1] != ':')
        fuzz_fault("formed path without its drive: " + config_path);
    fuzz_ended([] { load_menu_config(); });
    check_fields(menu_copy);

    const std::string path = fuzz_put_file("MENU.CFG", in.bytes);
    form_config_path(path.c_str());
    if (fuzz_ended([] { load_config_for_update(); })) return 0;
    check_fields(maintenance_copy);
    const menu_config saved = maintenance_copy;
    if (fuzz_ended([] { save_config(); })) fuzz_fault("save_config failed on a file that loaded");
    maintenance_copy.fill('\x55');
    if (fuzz_ended([] { load_config_for_update(); })) fuzz_fault("a saved file does not load");
    const bool plain = std::none_of(saved.begin(), saved.end(), [](char c) { return c == '\r' || c == '\x1A'; });
    if (plain && maintenance_copy != saved) fuzz_fault("a saved block loads back changed");
    return 0;
}
