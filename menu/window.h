#pragma once
// Overlapping text windows: framed rectangles of the 80 x 25 screen in one stacking order, each
// with a title, four colour slots, a text cursor and a save buffer. Every cell of every window is
// kept somewhere (the storage rule):
//   - a hidden window holds its own cells in its save buffer;
//   - a shown window has its cells on the screen, and its save buffer holds what lay under it;
//   - a cell of a shown window covered by shown windows above it lives in the save buffer of the
//     nearest covering window, at that window's cell for the same screen position.
// So showing and hiding in any order gives back exactly what lay under a window, and output into
// a hidden or covered window lands where it belongs.
//
// A null window argument stands for top_window. Operations marked "checked" do nothing (and
// return 0) when the window is not in the stacking order.

#include <cstdint>
#include <memory>

struct entry_field;  // menu/field.h: the window only holds the list

struct window {
    int shown = 0;                            // 1 while on the screen
    std::unique_ptr<uint16_t[]> save_buffer;  // width x height cells, row by row, frame included
    const char* title = "";                   // not copied: the caller keeps it alive
    int left = 0, top = 0;                    // screen position of the top left frame corner
    int width = 0, height = 0;                // frame included
    int text_row = 0;                         // text cursor in the interior, from 0
    int selected_line = 1;                    // light bar of window_select, a window row from 1
    int text_col = 0;
    int border_style = 0;       // a row of border_styles
    int border_attr = 0x0F;     // colour slot 0: frame
    int title_attr = 0x0F;      // slot 1: title
    int highlight_attr = 0x70;  // slot 2: light bar and the field being edited
    int text_attr = 0x0F;       // slot 3: new output
    int normal_attr = 0x0F;     // the text attribute last applied to the interior
    window* above = nullptr;
    window* below = nullptr;
    entry_field* first_field = nullptr;
    entry_field* last_field = nullptr;
    // Set by whoever hangs fields on the window (field_add); window_close calls it first. The
    // window library itself does not know the fields.
    void (*release_fields)(window* win) = nullptr;
    window** holder = nullptr;  // a caller's handle that closing the window sets to null
};

// Colour slots of window_set_color; WINDOW_ALL_SLOTS sets the four at once.
enum window_slot : int {
    WINDOW_BORDER_SLOT = 0,
    WINDOW_TITLE_SLOT = 1,
    WINDOW_HIGHLIGHT_SLOT = 2,
    WINDOW_TEXT_SLOT = 3,
    WINDOW_ALL_SLOTS = 4,
};

constexpr int WINDOW_BRIGHT = 0x08;  // the "extra" bits of a colour
constexpr int WINDOW_BLINK = 0x80;

// The five frames (code page 437): top left, top right, bottom right, bottom left, vertical side,
// horizontal side.
constexpr int WINDOW_BORDER_STYLES = 5;
extern const uint8_t border_styles[WINDOW_BORDER_STYLES][6];

extern window* top_window;
extern window* bottom_window;

// A new hidden window on top of the order, cut to the screen and moved onto it; null when memory
// runs out.
window* window_create(int left, int top, int height, int width);
void window_show(window* win);   // checked
void window_hide(window* win);   // checked
void window_close(window* win);  // checked: fields, hide, unlink, release
void window_close_all();
// Moves by dcol, drow keeping handle and contents, and shows it at its new place. Placement 1: to
// the top of the order; 0: where it stands; anything else: to the bottom.
void window_move(window* win, int dcol, int drow, int placement);  // checked

void window_set_title(window* win, const char* title);  // checked; title may be null
void window_set_border(window* win, int style);         // checked; style 0..4
// Colour: background 0..7, foreground 0..15, extra WINDOW_BRIGHT, WINDOW_BLINK or 0. On a
// monochrome display only colours 0 and 7 are taken.
void window_set_color(window* win, int slot, int background, int foreground, int extra);  // checked
void window_set_color_no_redraw(window* win, int slot, int background, int foreground, int extra);
void window_set_intensity(window* win, int bits);  // checked

void window_clear(window* win);                   // checked
void window_goto(window* win, int col, int row);  // checked
void window_putc(window* win, int ch);            // checked
void window_printf(window* win, const char* format, ...) __attribute__((format(printf, 2, 3)));
void window_print_at(window* win, int col, int row, const char* text);  // text is literal
void window_scroll(window* win, int direction);                         // checked; 200 up, else down
// Light-bar choice among window rows 1..text_row + 1: the line (Enter), 0 (Esc), 203 or 205
// (Left, Right), or the 1-based position of a matching hot key.
int window_select(window* win, int first_line, const char* hot_keys);  // checked

// One cell x, y of the window (0, 0 the top left frame corner) at its storage place.
void window_put_cell(window* win, int x, int y, int ch, int attr);
uint16_t window_get_cell(window* win, int x, int y);

// True when win (null: top_window) is in the stacking order.
bool window_valid(window* win);
