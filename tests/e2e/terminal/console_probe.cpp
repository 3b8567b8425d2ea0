// A small screen program for the terminal tests: draws a box in colour, then shows the code of
// every key read until 'q', and prints a line through standard output on the way out. '!' runs
// the command processor with the command in PROBE_COMMAND ('2': then PROBE_SECOND as well).

#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"

int main() {
    pc_start();
    init_video();
    clear_screen();
    set_text_color(15, 1, 0);  // bright white on blue
    put_text_at("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB", 2, 1);
    put_text_at("\xBA  probe \xBA", 2, 2);
    put_text_at("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC", 2, 3);
    set_text_color(2, 0, 8);  // bright green
    set_cursor(0, 5);
    char line[80];
    for (int row = 5;; ++row) {
        int key = read_key();
        if (key == 'q') break;
        if (key == '!') pc_run_command(std::getenv("PROBE_COMMAND"));
        if (key == '2') {  // two commands in one pass, as a menu entry runs them
            pc_run_command(std::getenv("PROBE_COMMAND"));
            pc_run_command(std::getenv("PROBE_SECOND"));
        }
        std::snprintf(line, sizeof line, "key %d", key);
        put_text_at("           ", 0, row > 20 ? (row = 5) : row);
        put_text_at(line, 0, row);
    }
    set_cursor(0, 22);
    pc_put(PC_STDOUT, "probe done\n");
    return 0;
}
