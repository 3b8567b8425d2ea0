// The storage rule under long random sequences of window operations: after every step the screen
// must equal the background with the shown windows painted over it in stacking order, and every
// window must read back its own contents, shown, hidden or covered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "menu/window.h"
#include "platform/video.h"
#include "screen/console.h"

namespace {

// A window as the model sees it: its own cells, never anything that lies under it.
struct model_window {
    window* handle;
    int left, top, width, height;
    // Row by row, character in the low byte and attribute in the high byte, as in video memory.
    std::vector<uint16_t> cells;
    int shown = 0;
    // Counted inside the border, so the next character goes to column text_col + 1 and row
    // text_row + 1 of the window.
    int text_col = 0, text_row = 0;
    // normal_attr is the text attribute as of the last redraw. It lags behind text_attr after a
    // colour change without redraw, and redraw needs the old value to recognise normal text.
    int border = 0, border_attr = 0x0F, title_attr = 0x0F, highlight_attr = 0x70, text_attr = 0x0F, normal_attr = 0x0F;
    const char* title = "";

    uint16_t& at(int x, int y) { return cells[y * width + x]; }
    // The mask matters for characters above 127: a signed char would extend its sign into the
    // attribute byte.
    void put(int x, int y, int ch, int attr) { at(x, y) = static_cast<uint16_t>((attr << 8) | (ch & 0xFF)); }
};

// Empty, fitting, too long and one character. The third is 48 long, so windows under 50 columns
// must cut it.
constexpr const char* TITLES[] = {"", " ERROR! ", " A title much longer than most windows are wide ", "T"};

// A plain second account of what the windows should do. It shares no storage with them and
// recomposes the whole screen each time, so a mistake in saving or restoring covered cells cannot
// appear on both sides.
struct storage_model {
    std::vector<uint16_t> background = std::vector<uint16_t>(2000);
    std::vector<model_window> order;  // bottom first

    // A style lists the corners clockwise from the top left in s[0] to s[3], then the vertical and
    // the horizontal line. The sides run over the corners, so the corners are written after them
    // and the title last.
    static void frame(model_window& w) {
        const uint8_t* s = border_styles[w.border];
        for (int x = 0; x < w.width; ++x) {
            w.put(x, 0, s[5], w.border_attr);
            w.put(x, w.height - 1, s[5], w.border_attr);
        }
        for (int y = 0; y < w.height; ++y) {
            w.put(0, y, s[4], w.border_attr);
            w.put(w.width - 1, y, s[4], w.border_attr);
        }
        w.put(0, 0, s[0], w.border_attr);
        w.put(w.width - 1, 0, s[1], w.border_attr);
        w.put(w.width - 1, w.height - 1, s[2], w.border_attr);
        w.put(0, w.height - 1, s[3], w.border_attr);
        if (!w.title) return;
        int length = static_cast<int>(std::strlen(w.title)), side = w.width - 2;
        // Centred between the corners: 8 characters in a window 20 wide start at 1 + (18 - 8) / 2
        // = 6. A title that is too long starts at 1 and is cut before the right corner.
        int start = 1 + (length > side ? 0 : (side - length) / 2);
        for (int i = 0; i < length && start + i < w.width - 1; ++i) w.put(start + i, 0, w.title[i], w.title_attr);
    }

    // Recolours the inside by comparing attributes: a cell in normal_attr takes the text colour,
    // any other the highlight colour. With normal_attr 0x0F and text_attr 0x1E, cells in 0x0F
    // become 0x1E and cells in 0x70 take highlight_attr.
    static void redraw(model_window& w) {
        for (int y = 1; y < w.height - 1; ++y)
            for (int x = 1; x < w.width - 1; ++x)
                w.put(x, y, w.at(x, y) & 0xFF, (w.at(x, y) >> 8) == w.normal_attr ? w.text_attr : w.highlight_attr);
        frame(w);
        // Must follow the loop, which still compares against the old value.
        w.normal_attr = w.text_attr;
    }

    static void scroll(model_window& w, bool up) {
        // The last row inside the border. It is 0 for a window two rows high, which has nothing to
        // scroll.
        int last = w.height - 2;
        if (last < 1) return;
        // The copy runs away from the row that is given up, so each row is read before it is
        // overwritten; the other order would repeat one row over the whole window.
        if (up)
            for (int y = 2; y <= last; ++y) std::copy_n(&w.at(1, y), w.width - 2, &w.at(1, y - 1));
        else
            for (int y = last - 1; y >= 1; --y) std::copy_n(&w.at(1, y), w.width - 2, &w.at(1, y + 1));
        for (int x = 1; x < w.width - 1; ++x) w.put(x, up ? last : 1, ' ', w.text_attr);
    }

    // Characters past the right side are dropped, not wrapped; only '\n' leads to the next row.
    static void putc(model_window& w, int ch) {
        // print can leave the row one below the inside. In a window 10 high the inner rows are 0
        // to 7, and 8 is brought back to 7 here; a window without inner rows gets 0.
        if (w.text_row > w.height - 3) w.text_row = std::max(0, w.height - 3);
        if (ch == '\n') {
            // On the last row the text moves up and text_row stays; elsewhere the row just
            // advances.
            if (w.text_row >= w.height - 3)
                scroll(w, true);
            else
                ++w.text_row;
            w.text_col = 0;
        } else if (w.text_col + 1 < w.width - 1 && w.height > 2) {
            w.put(w.text_col + 1, w.text_row + 1, ch, w.text_attr);
            ++w.text_col;
        }
    }

    // Paints from the bottom window up, so a later window covers an earlier one and a hidden one
    // leaves no trace. The clamped positions keep the index below 2000.
    std::vector<uint16_t> screen() const {
        std::vector<uint16_t> s = background;
        for (const model_window& w : order)
            if (w.shown)
                for (int y = 0; y < w.height; ++y)
                    for (int x = 0; x < w.width; ++x) s[(w.top + y) * 80 + w.left + x] = w.cells[y * w.width + x];
        return s;
    }
};

class window_storage : public ::testing::TestWithParam<unsigned> {
protected:
    // The window list is global to the process, so windows left over would turn up in the next
    // seed's run.
    void TearDown() override { window_close_all(); }

    // Seeded from the test parameter, so a failing run can be repeated with the same library; the
    // standard leaves uniform_int_distribution's exact results to each implementation.
    std::mt19937 rng{GetParam()};
    storage_model model;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    // Needs at least one window, which step sees to. The reference holds only until the order
    // changes.
    model_window& any() { return model.order[pick(0, static_cast<int>(model.order.size()) - 1)]; }

    void fill_background() {
        for (int i = 0; i < 2000; ++i) {
            // Random in both bytes, so a cell put back in the wrong place nearly always shows.
            auto cell = static_cast<uint16_t>(pick(0, 0xFFFF));
            video_write_cell(COLOR_VIDEO_SEGMENT, static_cast<uint16_t>(i * 2), cell);
            model.background[i] = cell;
        }
    }

    void create() {
        // The ranges go past the 80 by 25 screen on purpose. Size is cut first, then place: width
        // 20 at left 85 ends up at 60, width 90 becomes 80 at left 0.
        int left = pick(-5, 85), top = pick(-5, 30), height = pick(2, 30), width = pick(2, 90);
        window* handle = window_create(left, top, height, width);
        ASSERT_NE(handle, nullptr);
        model_window w{handle, 0, 0, std::min(width, 80), std::min(height, 25), {}};
        w.left = std::clamp(left, 0, 80 - w.width);
        w.top = std::clamp(top, 0, 25 - w.height);
        w.cells.assign(w.width * w.height, 0x0F20);
        storage_model::frame(w);
        // A new window goes on top of the stack but stays hidden, as shown is still 0, until it is
        // shown or moved.
        model.order.push_back(w);
        EXPECT_EQ(handle->left, w.left);
        EXPECT_EQ(handle->top, w.top);
    }

    void move() {
        auto it = model.order.begin() + pick(0, static_cast<int>(model.order.size()) - 1);
        model_window w = *it;
        int dcol = pick(-30, 30), drow = pick(-10, 10), placement = pick(0, 2);
        window_move(w.handle, dcol, drow, placement);
        w.shown = 1;  // shown at its new place
        // The distances are relative to the present place and stop at the screen edge: 10 wide at
        // left 60, moved by 30, lands at 70.
        w.left = std::clamp(w.left + dcol, 0, 80 - w.width);
        w.top = std::clamp(w.top + drow, 0, 25 - w.height);
        model.order.erase(it);
        // Placement 0 keeps the window's place in the stack, 1 puts it on top and 2 at the bottom.
        if (placement == 0)
            model.order.insert(model.order.begin() + (it - model.order.begin()), w);
        else if (placement == 1)
            model.order.push_back(w);
        else
            model.order.insert(model.order.begin(), w);
    }

    void colour(bool redraw) {
        model_window& w = any();
        int slot = pick(0, 4), background = pick(0, 7), foreground = pick(0, 15);
        int extra = std::array{0, 0x08, 0x80}[pick(0, 2)];
        // Background 4 and foreground 14 give 0x4E. The extra bits are ORed in, so 0x08 changes
        // nothing when the foreground is already 8 or more.
        int attr = (background * 16 + foreground) | extra;
        // The order matches the slot numbers 0 to 3; slot 4 sets all four.
        int* slots[] = {&w.border_attr, &w.title_attr, &w.highlight_attr, &w.text_attr};
        for (int i = 0; i < 4; ++i)
            if (slot == 4 || slot == i) *slots[i] = attr;
        if (redraw) {
            window_set_color(w.handle, slot, background, foreground, extra);
            storage_model::redraw(w);
        } else {
            // Only the attributes change here; the cells keep their old colours until something
            // redraws the window.
            window_set_color_no_redraw(w.handle, slot, background, foreground, extra);
        }
    }

    void print() {
        model_window& w = any();
        // Goes up to the width and height themselves, which are off the inside, to try refused
        // positions as well.
        int col = pick(0, w.width), row = pick(0, w.height);
        std::string text(pick(1, 12), ' ');
        // No control characters and no zero byte, so the text holds no '\n' and c_str() gives it
        // whole.
        for (char& c : text) c = static_cast<char>(pick(32, 254));
        window_print_at(w.handle, col, row, text.c_str());
        // A refused position leaves the text cursor alone and the text goes on from there. With
        // width 10, columns 0 to 7 are inside, 8 is accepted but its characters are dropped, and 9
        // and 10 are refused.
        if (col < w.width - 1 && row < w.height - 1) {
            w.text_col = col;
            w.text_row = row;
        }
        for (char c : text) storage_model::putc(w, static_cast<uint8_t>(c));
    }

    void step() {
        // The other operations need a window to pick from.
        if (model.order.empty()) return create();
        switch (pick(0, 13)) {
        case 0:
        // At most eight windows at a time; when they are there, a move takes the turn instead.
        case 1: return model.order.size() < 8 ? create() : move();
        case 2:
        case 3: {
            model_window& w = any();
            // Showing and hiding leave the stacking order as it is, so the model changes nothing
            // but the flag.
            window_show(w.handle);
            w.shown = 1;
            return;
        }
        case 4: {
            model_window& w = any();
            window_hide(w.handle);
            w.shown = 0;
            return;
        }
        case 5: return move();
        case 6: {
            auto it = model.order.begin() + pick(0, static_cast<int>(model.order.size()) - 1);
            window_close(it->handle);
            model.order.erase(it);
            return;
        }
        // Three colour changes in four redraw; the rest leave old and new colours mixed for a
        // later redraw to sort out.
        case 7: return colour(pick(0, 3) != 0);
        case 8:
        case 9: return print();
        case 10: {
            model_window& w = any();
            bool up = pick(0, 1);
            window_scroll(w.handle, up ? KEY_UP : KEY_DOWN);
            storage_model::scroll(w, up);
            return;
        }
        case 11: {
            model_window& w = any();
            // print never sends a line feed, so it gets a turn of its own.
            window_putc(w.handle, '\n');
            storage_model::putc(w, '\n');
            return;
        }
        case 12: {
            model_window& w = any();
            w.title = TITLES[pick(0, 3)];
            window_set_title(w.handle, w.title);
            storage_model::redraw(w);
            return;
        }
        // Reached for 13 alone: one of the five border styles, followed by a redraw as for a
        // title.
        default: {
            model_window& w = any();
            w.border = pick(0, 4);
            window_set_border(w.handle, w.border);
            storage_model::redraw(w);
            return;
        }
        }
    }

    // The screen recomposed from the model, and every window's own cells.
    void check(int step_number) {
        std::vector<uint16_t> expected = model.screen();
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(pc_screen_cell(i % 80, i / 80), expected[i])
                << "screen cell " << i % 80 << "," << i / 80 << " after step " << step_number;
        // Follows the real list from the bottom up beside the model. The handles are compared
        // first, so a list that ends early fails there before w is used.
        window* w = bottom_window;
        for (model_window& m : model.order) {
            ASSERT_EQ(w, m.handle) << "stacking order after step " << step_number;
            ASSERT_EQ(w->shown, m.shown);
            for (int y = 0; y < m.height; ++y)
                for (int x = 0; x < m.width; ++x)
                    ASSERT_EQ(window_get_cell(w, x, y), m.at(x, y))
                        << "window cell " << x << "," << y << " after step " << step_number;
            w = w->above;
        }
        // The real list must end where the model does, with no closed window still linked on top.
        ASSERT_EQ(w, nullptr);
    }
};

TEST_P(window_storage, random_sequences_keep_every_cell) {
    // Mode 7 is the monochrome text mode, whose memory lies at another segment than the one
    // fill_background writes to.
    ASSERT_NE(get_video_mode(), 7) << "the storage test runs on the colour screen";
    fill_background();
    for (int i = 0; i < 3000; ++i) {
        step();
        // An ASSERT inside check returns from check alone; this wrapper stops the loop at the
        // first step that differs.
        ASSERT_NO_FATAL_FAILURE(check(i));
    }
    // Hiding everything gives the background back exactly.
    for (model_window& m : model.order) window_hide(m.handle);
    // Compared with the background as first filled, after 3000 steps of covering and uncovering.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(pc_screen_cell(i % 80, i / 80), model.background[i]);
}

// Each seed is a test of its own, with a fresh generator, model and background.
INSTANTIATE_TEST_SUITE_P(seeds, window_storage, ::testing::Values(1u, 2u, 3u, 20261222u));

}  // namespace
