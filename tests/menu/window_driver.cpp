// Windows that need the keyboard or the video mode of a run, for the window tests.
//   window_driver select HOT_KEYS [FIRST]  three lines in a window of six and a light-bar choice
//                                          from line FIRST (1); prints its result
//   window_driver colours           sets colours and prints the four slots (run it in mode 7 too)

#include <cstdlib>
#include <cstring>

#include "menu/window.h"
#include "platform/start.h"
#include "platform/streams.h"

int main(int argc, char** argv) {
    pc_start();
    if (argc < 2) return 2;
    window* win = window_create(10, 5, 8, 30);
    window_show(win);
    if (std::strcmp(argv[1], "select") == 0 && (argc == 3 || argc == 4)) {
        window_printf(win, "one\ntwo\nthree");
        int chosen = window_select(win, argc == 4 ? std::atoi(argv[3]) : 1, argv[2]);
        pc_printf(PC_STDOUT, "select=%d line=%d\n", chosen, win->selected_line);
        return 0;
    }
    if (std::strcmp(argv[1], "colours") == 0) {
        window_print_at(win, 0, 0, "text");
        window_set_color(win, WINDOW_ALL_SLOTS, 1, 3, WINDOW_BRIGHT);
        pc_printf(PC_STDOUT, "%02X %02X %02X %02X\n", win->border_attr, win->title_attr, win->highlight_attr,
                  win->text_attr);
        window_set_color(win, WINDOW_HIGHLIGHT_SLOT, 7, 0, 0);
        window_set_color_no_redraw(win, WINDOW_TEXT_SLOT, 0, 7, WINDOW_BLINK);
        pc_printf(PC_STDOUT, "%02X %02X %02X %02X\n", win->border_attr, win->title_attr, win->highlight_attr,
                  win->text_attr);
        return 0;
    }
    return 2;
}
