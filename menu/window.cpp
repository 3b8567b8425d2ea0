/*
 * Routes every cell read or write of a window to the place where that cell is currently kept, a
 * save buffer or video memory. window_cell_slot makes the choice from the shown flags and the
 * above links, so both must be right before a cell is touched. Drawing, scrolling and moving go
 * through it, apart from one BIOS shortcut in window_scroll. Showing and hiding are the same
 * exchange of cells, run once in each direction. The stacking order is a doubly linked list shared
 * with other code through top_window and bottom_window, and a window has to be linked before the
 * checked operations accept it.
 */
#include "menu/window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "platform/video.h"
#include "screen/console.h"

const uint8_t border_styles[WINDOW_BORDER_STYLES][6] = {
    {0xDA, 0xBF, 0xD9, 0xC0, 0xB3, 0xC4}, {0xC9, 0xBB, 0xBC, 0xC8, 0xBA, 0xCD}, {0xD6, 0xB7, 0xBD, 0xD3, 0xBA, 0xC4},
    {0xD5, 0xB8, 0xBE, 0xD4, 0xB3, 0xCD}, {0xC2, 0xC2, 0xD9, 0xC0, 0xB3, 0xC4},
};

// The two ends of the stacking order. Both are null when no window exists, and a single window is
// both top and bottom.
window* top_window = nullptr;
window* bottom_window = nullptr;

namespace {

// Column numbers in a row of border_styles; the order here has to match the order of the bytes
// there.
enum border_part { TOP_LEFT, TOP_RIGHT, BOTTOM_RIGHT, BOTTOM_LEFT, VERTICAL, HORIZONTAL };

constexpr int BLANK = ' ';
constexpr int MONO_MODE = 7;

// Shared by all windows and set again by each window_create from the video mode of that moment.
uint16_t window_segment = COLOR_VIDEO_SEGMENT;

// Attribute in the high byte, character in the low one: 'A' with 0x70 gives 0x7041. The masks keep
// a value outside 0..255 from spilling into the other half.
uint16_t make_cell(int ch, int attr) { return static_cast<uint16_t>(((attr & 0xFF) << 8) | (ch & 0xFF)); }

// Still null when there is no window at all, so callers have to test the result.
window* resolve(window* win) { return win ? win : top_window; }

// Checked operations run on the window only when it is in the order.
window* checked(window* win) {
    // The pointer is compared with the linked windows before anything is read through it.
    win = resolve(win);
    return window_valid(win) ? win : nullptr;
}

// The right and bottom limits are exclusive: left 10 with width 5 covers columns 10 to 14.
bool holds(const window* win, int col, int row) {
    return col >= win->left && col < win->left + win->width && row >= win->top && row < win->top + win->height;
}

// Where cell x, y of the window lives: a save-buffer cell, or null for the screen.
uint16_t* window_cell_slot(window* win, int x, int y) {
    // x and y count from the frame corner and are not range-checked here; callers keep them inside
    // the window.
    if (!win->shown) return &win->save_buffer[y * win->width + x];
    int col = win->left + x, row = win->top + y;
    // Walking upwards from win makes the first hit the nearest covering window. Hidden windows are
    // skipped, since their buffers hold their own cells. Example: cell 3, 2 of a window at column
    // 10, row 5 is screen column 13, row 7; under a window 20 wide at column 12, row 6 it lives at
    // index 1 * 20 + 1 = 21 of that window's buffer.
    for (window* up = win->above; up; up = up->above)
        if (up->shown && holds(up, col, row)) return &up->save_buffer[(row - up->top) * up->width + (col - up->left)];
    return nullptr;
}

// A screen row is 80 cells of two bytes, 160 in all, so screen column 2 of row 1 is at offset 164.
uint16_t screen_offset(const window* win, int x, int y) {
    return static_cast<uint16_t>((win->top + y) * 160 + (win->left + x) * 2);
}

void store_cell(window* win, int x, int y, uint16_t cell) {
    if (uint16_t* slot = window_cell_slot(win, x, y))
        *slot = cell;
    else
        video_write_cell(window_segment, screen_offset(win, x, y), cell);
}

void window_link_top(window* win) {
    win->below = top_window;
    win->above = nullptr;
    if (top_window)
        top_window->above = win;
    else
        bottom_window = win;
    top_window = win;
}

void window_link_bottom(window* win) {
    win->above = bottom_window;
    win->below = nullptr;
    if (bottom_window)
        bottom_window->below = win;
    else
        top_window = win;
    bottom_window = win;
}

// base must already be in the order; win must not be.
void window_link_above(window* win, window* base) {
    win->below = base;
    win->above = base->above;
    if (base->above)
        base->above->below = win;
    else
        top_window = win;
    base->above = win;
}

// Call it only for a linked window: one that is not linked has two null links, and both ends of
// the list would be set to null.
void window_unlink(window* win) {
    if (win->above)
        win->above->below = win->below;
    else
        top_window = win->below;
    if (win->below)
        win->below->above = win->above;
    else
        bottom_window = win->above;
    win->above = win->below = nullptr;
}

// Exchanges the save buffer with the window's storage places: shows a window being shown and
// hides one being hidden.
void window_swap(window* win) {
    // win->shown must be 1 here. With 0, window_cell_slot would return the window's own buffer and
    // each cell would be exchanged with itself. For a covered cell the exchange is with the
    // covering window's buffer, so the screen does not change there.
    for (int y = 0; y < win->height; ++y)
        for (int x = 0; x < win->width; ++x) {
            uint16_t& saved = win->save_buffer[y * win->width + x];
            uint16_t* slot = window_cell_slot(win, x, y);
            uint16_t held;
            if (slot) {
                held = *slot;
                *slot = saved;
            } else {
                held = video_read_cell(window_segment, screen_offset(win, x, y));
                video_write_cell(window_segment, screen_offset(win, x, y), saved);
            }
            saved = held;
        }
}

// Centres the title in the top side between the corners. With width 20 the side is 18; a title of
// 6 gets pad 6, so line characters fill columns 1 to 6, the title 7 to 12 and line characters 13
// to 18. A title longer than the side starts at column 1 and is cut before the right corner; a
// null title leaves a plain line.
void window_draw_title(window* win) {
    int side = win->width - 2;
    int horizontal = border_styles[win->border_style][HORIZONTAL];
    int x = 1;
    if (win->title) {
        int length = static_cast<int>(std::strlen(win->title));
        int pad = length > side ? 0 : (side - length) / 2;
        for (; x <= pad; ++x) window_put_cell(win, x, 0, horizontal, win->border_attr);
        for (const char* p = win->title; *p && x < win->width - 1; ++p, ++x)
            window_put_cell(win, x, 0, static_cast<uint8_t>(*p), win->title_attr);
    }
    for (; x <= side; ++x) window_put_cell(win, x, 0, horizontal, win->border_attr);
}

void window_draw_frame(window* win) {
    const uint8_t* style = border_styles[win->border_style];
    int right = win->width - 1, bottom = win->height - 1, attr = win->border_attr;
    window_put_cell(win, 0, 0, style[TOP_LEFT], attr);
    window_draw_title(win);
    window_put_cell(win, right, 0, style[TOP_RIGHT], attr);
    for (int y = 1; y < bottom; ++y) {
        window_put_cell(win, 0, y, style[VERTICAL], attr);
        window_put_cell(win, right, y, style[VERTICAL], attr);
    }
    window_put_cell(win, 0, bottom, style[BOTTOM_LEFT], attr);
    for (int x = 1; x < right; ++x) window_put_cell(win, x, bottom, style[HORIZONTAL], attr);
    window_put_cell(win, right, bottom, style[BOTTOM_RIGHT], attr);
}

// Text keeps its character and takes the new text colour; highlighted cells the new highlight.
void window_redraw(window* win) {
    // normal_attr tells plain text from highlighted cells: with normal_attr 0x0F and text_attr
    // newly 0x1F, cells in 0x0F become 0x1F and cells in any other attribute get highlight_attr.
    for (int y = 1; y < win->height - 1; ++y)
        for (int x = 1; x < win->width - 1; ++x) {
            uint16_t cell = window_get_cell(win, x, y);
            int attr = (cell >> 8) == win->normal_attr ? win->text_attr : win->highlight_attr;
            window_put_cell(win, x, y, cell & 0xFF, attr);
        }
    window_draw_frame(win);
    // Must follow the loop, which still compares with the old value; the next redraw then
    // recognises the text by its new colour.
    win->normal_attr = win->text_attr;
}

// Window row y (1..height - 2) in one attribute, characters kept.
void window_paint_line(window* win, int y, int attr) {
    for (int x = 1; x < win->width - 1; ++x) window_put_cell(win, x, y, window_get_cell(win, x, y) & 0xFF, attr);
}

void window_blank_line(window* win, int y) {
    for (int x = 1; x < win->width - 1; ++x) window_put_cell(win, x, y, BLANK, win->text_attr);
}

// Copies whole cells, so highlighting moves along with the characters.
void window_copy_line(window* win, int from, int to) {
    for (int x = 1; x < win->width - 1; ++x) store_cell(win, x, to, window_get_cell(win, x, from));
}

// Monochrome takes black and light grey only; false when the colour is refused.
bool colour_attribute(int background, int foreground, int extra, int& attr) {
    if (get_video_mode() == MONO_MODE &&
        !((background == 0 || background == 7) && (foreground == 0 || foreground == 7)))
        return false;
    // Background 1 and foreground 15 give 0x1F, and with WINDOW_BLINK 0x9F. On refusal attr is
    // left unset, so callers must test the result before using it.
    attr = (background * 16 + foreground) | extra;
    return true;
}

void set_slot(window* win, int slot, int attr) {
    // The order has to match the slot numbers of window_slot. A slot outside 0 to 4 changes
    // nothing.
    int* slots[4] = {&win->border_attr, &win->title_attr, &win->highlight_attr, &win->text_attr};
    if (slot == WINDOW_ALL_SLOTS)
        for (int* s : slots) *s = attr;
    else if (slot >= 0 && slot < 4)
        *slots[slot] = attr;
}

// Writes a character at the text cursor unless it stands past the interior (a window of two
// rows has none).
void window_put_text(window* win, int ch) {
    // text_col counts interior columns from 0, hence the + 1 past the frame. In a window 10 wide,
    // columns 0 to 7 are written; further characters are dropped without wrapping, and text_col
    // stays at 8.
    if (win->text_col + 1 < win->width - 1 && win->height > 2) {
        window_put_cell(win, win->text_col + 1, win->text_row + 1, ch, win->text_attr);
        ++win->text_col;
    }
}

}  // namespace

// Null matches no linked window, which is how checked comes to return null when the order is
// empty.
bool window_valid(window* win) {
    for (window* w = bottom_window; w; w = w->above)
        if (w == win) return true;
    return false;
}

void window_put_cell(window* win, int x, int y, int ch, int attr) { store_cell(win, x, y, make_cell(ch, attr)); }

uint16_t window_get_cell(window* win, int x, int y) {
    if (uint16_t* slot = window_cell_slot(win, x, y)) return *slot;
    return video_read_cell(window_segment, screen_offset(win, x, y));
}

window* window_create(int left, int top, int height, int width) {
    window_segment = get_video_mode() == MONO_MODE ? MONO_VIDEO_SEGMENT : COLOR_VIDEO_SEGMENT;
    // A frame needs two rows and two columns; smaller requests are taken as the smallest frame.
    height = std::min(std::max(height, 2), SCREEN_ROWS);
    width = std::min(std::max(width, 2), SCREEN_COLS);
    // Held by a unique_ptr until both allocations have succeeded, so a failed buffer also frees
    // the window.
    std::unique_ptr<window> win(new (std::nothrow) window);
    if (!win) return nullptr;
    win->left = std::max(0, std::min(left, SCREEN_COLS - width));
    win->top = std::max(0, std::min(top, SCREEN_ROWS - height));
    win->width = width;
    win->height = height;
    win->save_buffer.reset(new (std::nothrow) uint16_t[static_cast<size_t>(width) * height]);
    if (!win->save_buffer) return nullptr;
    window* created = win.release();
    // Linking comes first because window_clear is checked and would ignore an unlinked window. The
    // two calls after it fill the interior and the frame, which together set every cell of the
    // uninitialised buffer; the window is still hidden, so nothing reaches the screen.
    window_link_top(created);
    window_clear(created);
    window_draw_frame(created);
    return created;
}

void window_show(window* win) {
    if (!(win = checked(win)) || win->shown) return;
    // Set before the swap, which looks up the cells of a shown window.
    win->shown = 1;
    window_swap(win);
}

void window_hide(window* win) {
    if (!(win = checked(win)) || !win->shown) return;
    // The reverse order of window_show: the swap has to find the window still marked as shown.
    window_swap(win);
    win->shown = 0;
}

void window_close(window* win) {
    if (!(win = checked(win))) return;
    // The fields go while the window is still linked and on the screen. Hiding precedes unlinking
    // because window_hide ignores an unlinked window and the swap needs the above links to find
    // covered cells.
    if (win->release_fields) win->release_fields(win);
    window_hide(win);
    window_unlink(win);
    if (win->holder) *win->holder = nullptr;
    delete win;
}

void window_close_all() {
    while (top_window) window_close(top_window);
}

// Builds a second window at the target, lets it take over the picture, then hands its buffer and
// position back to win. If the second window cannot be created, win stays as it was. A hidden
// window ends up shown.
void window_move(window* win, int dcol, int drow, int placement) {
    if (!(win = checked(win))) return;
    window* moved = window_create(win->left + dcol, win->top + drow, win->height, win->width);
    if (!moved) return;
    moved->title = win->title;
    moved->border_style = win->border_style;
    moved->border_attr = win->border_attr;
    moved->title_attr = win->title_attr;
    moved->highlight_attr = win->highlight_attr;
    moved->text_attr = win->text_attr;
    moved->normal_attr = win->normal_attr;
    moved->text_col = win->text_col;
    moved->text_row = win->text_row;
    // window_create has already put the new window on top, which is what placement 1 asks for.
    if (placement != 1) {
        window_unlink(moved);
        if (placement == 0)
            window_link_above(moved, win);
        else
            window_link_bottom(moved);
    }
    // moved is still hidden, so the copy goes to its own buffer, while window_get_cell finds the
    // cells of win even where they are covered.
    for (int y = 0; y < win->height; ++y)
        for (int x = 0; x < win->width; ++x) store_cell(moved, x, y, window_get_cell(win, x, y));
    window_show(moved);
    window_hide(win);
    window_unlink(win);
    // The caller's handle takes over the new place; fields and the rest stay with it.
    win->save_buffer = std::move(moved->save_buffer);
    // moved and win now describe the same shown window. Linking win directly above moved and then
    // unlinking moved leaves win in its position; no cell may be written in between.
    win->left = moved->left;
    win->top = moved->top;
    win->shown = moved->shown;
    win->selected_line = 1;
    window_link_above(win, moved);
    window_unlink(moved);
    delete moved;
}

void window_set_title(window* win, const char* title) {
    if (!(win = checked(win))) return;
    win->title = title;
    window_redraw(win);
}

void window_set_border(window* win, int style) {
    if (!(win = checked(win)) || style < 0 || style >= WINDOW_BORDER_STYLES) return;
    win->border_style = style;
    window_redraw(win);
}

void window_set_color(window* win, int slot, int background, int foreground, int extra) {
    if (!(win = checked(win))) return;
    int attr;
    if (!colour_attribute(background, foreground, extra, attr)) return;
    set_slot(win, slot, attr);
    window_redraw(win);
}

// Not checked against the order, so a pointer passed here must be a live window. Cells already
// written keep their colours until a later redraw.
void window_set_color_no_redraw(window* win, int slot, int background, int foreground, int extra) {
    win = resolve(win);
    int attr;
    if (win && colour_attribute(background, foreground, extra, attr)) set_slot(win, slot, attr);
}

void window_set_intensity(window* win, int bits) {
    if (!(win = checked(win))) return;
    // Clears the bright bit before adding bits: 0x0F with bits 0 becomes 0x07. A blink bit already
    // set stays.
    for (int* s : {&win->border_attr, &win->title_attr, &win->highlight_attr, &win->text_attr})
        *s = (*s & ~WINDOW_BRIGHT) | bits;
    window_redraw(win);
}

void window_clear(window* win) {
    if (!(win = checked(win))) return;
    for (int y = 1; y < win->height - 1; ++y) window_blank_line(win, y);
}

// Also places the screen cursor, which window_putc does not move. A position out of range leaves
// both cursors where they were.
void window_goto(window* win, int col, int row) {
    if (!(win = checked(win))) return;
    if (col < 0 || row < 0 || col >= win->width - 1 || row >= win->height - 1) return;
    win->text_col = col;
    win->text_row = row;
    set_cursor(win->left + col + 1, win->top + row + 1);
}

void window_putc(window* win, int ch) {
    if (!(win = checked(win))) return;
    // After a goto onto the bottom side of the frame, output stays on the last interior row.
    if (win->text_row > win->height - 3) win->text_row = std::max(0, win->height - 3);
    ch &= 0xFF;
    if (ch == '\n') {
        // Interior rows count from 0, so height - 3 is the last one: 6 in a window 9 high. A
        // newline there scrolls and the row stays.
        if (win->text_row >= win->height - 3)
            window_scroll(win, KEY_UP);
        else
            ++win->text_row;
        win->text_col = 0;
    } else if (ch == '\t') {
        // Writes at least one blank: from text_col 5 it fills 5, 6 and 7 and stops at 8; from 8 it
        // writes four.
        while (win->text_col + 1 < win->width - 1) {
            window_put_text(win, BLANK);
            if (win->text_col % 4 == 0) break;
        }
    } else {
        window_put_text(win, ch);
    }
}

void window_printf(window* win, const char* format, ...) {
    if (!(win = checked(win))) return;
    // Output longer than 99 characters is cut by vsnprintf.
    char text[100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (const char* p = text; *p; ++p) window_putc(win, static_cast<uint8_t>(*p));
}

// A newline in the text continues at interior column 0, not at col.
void window_print_at(window* win, int col, int row, const char* text) {
    window_goto(win, col, row);
    for (const char* p = text; *p; ++p) window_putc(win, static_cast<uint8_t>(*p));
}

void window_scroll(window* win, int direction) {
    if (!(win = checked(win))) return;
    int last = win->height - 2;  // the last interior row
    if (last < 1) return;
    // The BIOS scrolls what is on the screen, so this is used only when no window stands above and
    // all the cells of win are there. Even a hidden window above sends the scroll down the slower
    // path, as does an interior of one row.
    if (!win->above && win->shown && win->height > 3) {
        int left = win->left + 1, right = win->left + win->width - 2;
        int top = win->top + 1, bottom = win->top + last;
        auto attr = static_cast<uint8_t>(win->text_attr);
        if (direction == KEY_UP)
            bios_scroll_up(1, attr, left, top, right, bottom);
        else
            bios_scroll_down(1, attr, left, top, right, bottom);
        return;
    }
    if (direction == KEY_UP) {
        // Runs from the top so that each row is read before it is overwritten; scrolling down runs
        // from the bottom for the same reason. With one interior row neither loop runs and the row
        // is just blanked.
        for (int y = 2; y <= last; ++y) window_copy_line(win, y, y - 1);
        window_blank_line(win, last);
    } else {
        for (int y = last - 1; y >= 1; --y) window_copy_line(win, y, y + 1);
        window_blank_line(win, 1);
    }
}

int window_select(window* win, int first_line, const char* hot_keys) {
    if (!(win = checked(win))) return 0;
    // The lines written so far, and never the bottom side of the frame (after a goto onto it).
    const int last_row = std::max(1, win->height - 2);
    const int lines = std::min(win->text_row + 1, last_row);
    // The bar starts on the caller's line, also past the lines written; only a line that is not
    // inside the frame is brought back to them.
    win->selected_line = first_line >= 1 && first_line <= last_row ? first_line : std::clamp(first_line, 1, lines);
    for (;;) {
        // The bar is painted only while waiting for a key and taken off before the key is handled,
        // so every return leaves the row in the text colour.
        window_paint_line(win, win->selected_line, win->highlight_attr);
        int key = read_key();
        window_paint_line(win, win->selected_line, win->text_attr);
        switch (key) {
        case KEY_UP: win->selected_line = win->selected_line > 1 ? win->selected_line - 1 : lines; break;
        case KEY_DOWN: win->selected_line = win->selected_line < lines ? win->selected_line + 1 : 1; break;
        case KEY_ENTER: return win->selected_line;
        case KEY_ESC: return 0;
        case KEY_LEFT:
        case KEY_RIGHT: return key;
        default:
            if (!hot_keys) break;
            // The key is compared in both cases, so the list may hold either: 'x' matches the
            // second of "QX" and returns 2. That is the same range as the line numbers returned
            // for Enter, so a caller that treats both alike needs its hot keys in line order.
            int upper = ascii_upper(key);
            int lower = key >= 'A' && key <= 'Z' ? key + 32 : key;
            for (int i = 0; hot_keys[i]; ++i) {
                int hot = static_cast<uint8_t>(hot_keys[i]);
                if (hot == upper || hot == lower) return i + 1;
            }
        }
    }
}
