#include "menu/menu_screen.h"

#include "menu/window.h"
#include "platform/dos.h"
#include "platform/streams.h"

window* menu_window(int left, int top, int height, int width) {
    window* win = window_create(left, top, height, width);
    if (!win) menu_out_of_memory();
    return win;
}

void menu_out_of_memory() {
    pc_put(PC_STDOUT, "Not enough memory");
    pc_exit(1);
}

void write_title_line() {
    const pc_date date = pc_get_date();
    pc_printf(PC_STDOUT, "%02d/%02d/%04d               DURVEX Custom Reporting System", date.month, date.day,
              date.year);
    pc_put(PC_STDOUT, "              Version 1.0");
    // Now, before any window moves the cursor that the line is written at.
    pc_flush(PC_STDOUT);
}
