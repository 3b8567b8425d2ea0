// hobravin [configfile]: the menu from which an operator starts the suite's commands.

#include "menu/menu_loop.h"
#include "cli/cli.h"
#include "platform/start.h"
#include "platform/video.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: hobravin [CONFIGFILE]\n"
                                   "Shows the menu of CONFIGFILE (default HOBRAVIN.CFG in the current directory):\n"
                                   "a letter runs its entry's commands, F9 edits the entries, Z reloads the file,\n"
                                   "Esc leaves.\n";

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "hobravin", USAGE_TEXT);
    // Switched to only once the options are handled, so that usage text asked for lands on the
    // ordinary screen and is still there afterwards. The value menu_main returns becomes the
    // program's exit status.
    pc_use_alternate_screen();
    return menu_main(argc, argv);
}
