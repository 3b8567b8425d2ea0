/*
 * Checks the console calls from both ends: the bytes they send to standard output, caught in a
 * temporary file, and the cells, cursor and cursor shape of the screen held in memory. Keys come
 * from a script that read_key consumes. The calls share globals such as cursor_col, message_shown
 * and hot_key, so the fixture resets these before each test. Steps within a test depend on their
 * order, since a message left shown changes what the next call writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/streams.h"
#include "platform/video.h"
#include "screen/console.h"

namespace {

// What the calls write to standard output, caught in a file.
class console : public testing::Test {
protected:
    void SetUp() override {
        pc_terminal_attach(-1);  // never the terminal ctest was started from
        pc_screen_reset();
        clear_attribute = 7;
        hot_key = 0;
        hot_key_handler = nullptr;
        hot_key_busy = 0;
        cursor_col = cursor_row = 0;
        message_shown = 0;
        mono_display = 0;
        video_segment = COLOR_VIDEO_SEGMENT;
        capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        saved_stdout = dup(1);
        dup2(fileno(capture), 1);
    }
    void TearDown() override {
        // Flushed while descriptor 1 is still the capture file, or buffered bytes would come out
        // on the restored standard output.
        pc_flush(PC_STDOUT);
        dup2(saved_stdout, 1);
        close(saved_stdout);
        std::fclose(capture);
    }
    // The bytes written since the last call.
    std::string written() {
        pc_flush(PC_STDOUT);
        std::string out;
        long end = std::ftell(capture);
        std::fseek(capture, 0, SEEK_END);
        long size = std::ftell(capture);
        out.resize(static_cast<size_t>(size - taken));
        if (size > taken) {
            // pread takes its own offset, so the position that the stream shares with descriptor 1
            // does not move here.
            pread(fileno(capture), out.data(), out.size(), taken);
        }
        taken = size;
        std::fseek(capture, end, SEEK_SET);
        return out;
    }
    static void keys(const char* script) {
        std::string error;
        ASSERT_EQ(pc_keyboard_script(script, error), 0) << error;
    }
    static void cursor_is(int col, int row) {
        int c, r;
        get_cursor(c, r);
        EXPECT_EQ(c, col);
        EXPECT_EQ(r, row);
    }
    std::FILE* capture = nullptr;
    int saved_stdout = -1;
    long taken = 0;
};

TEST_F(console, key_codes) {
    keys("<F1><F2><F9><F10><Up><Down><Left><Right><Home><End><PgUp><PgDn><Ins><Del><Enter><Esc>"
         "<Tab><BS><LF>.a<#200>\xc3\xa9");
    // An extended key is 128 plus its scan code, so F1 with scan code 59 gives 187. The two UTF-8
    // bytes that end the script arrive as one code page 437 byte, 130.
    const int expected[] = {187, 188, 195, 196, 200, 208, 203, 205, 199, 207, 201, 209,
                            210, 211, 13,  27,  9,   8,   10,  46,  'a', 200, 130};
    for (int code : expected) EXPECT_EQ(read_key(), code);
}

std::vector<int> handler_saw;
void help_handler() {
    // Inside the handler F1 is an ordinary key: it ends the handler here.
    for (int key; (key = read_key()) != KEY_F1;) handler_saw.push_back(key);
    handler_saw.push_back(KEY_F1);
}

TEST_F(console, hot_key_runs_the_handler_and_is_consumed) {
    handler_saw.clear();
    hot_key = KEY_F1;
    hot_key_handler = help_handler;
    // The first F1 starts the handler, which takes x and the second F1; the same read_key call
    // then goes on and returns y.
    keys("<F1>x<F1>y");
    EXPECT_EQ(read_key(), 'y');
    EXPECT_EQ(handler_saw, (std::vector<int>{'x', KEY_F1}));
    EXPECT_EQ(hot_key_busy, 0);
    // Without a handler the hot key is a key like any other.
    hot_key_handler = nullptr;
    keys("<F1>");
    EXPECT_EQ(read_key(), KEY_F1);
}

TEST_F(console, put_char_sends_the_two_ansi_sequences) {
    put_char(205);
    put_char(200);
    put_char('A');
    put_char(7);
    put_char('\n');
    EXPECT_EQ(written(), "\x1b[C\x1b[A"
                         "A\a\r\n");
}

TEST_F(console, message_line) {
    cursor_col = 0;
    cursor_row = 0;
    // The literal is split because \xe9c would be read as one hex escape. The tab and the byte E9
    // each come out as a point.
    show_message("a\tb\xe9"
                 "c");
    EXPECT_EQ(written(), "a.b.c");
    EXPECT_EQ(message_shown, 1);
    cursor_is(0, 0);  // back at the entry position, 0,0 when no form has run
    clear_message();
    EXPECT_EQ(written(), std::string(50, ' '));
    EXPECT_EQ(message_shown, 0);
    cursor_col = 12;
    cursor_row = 3;
    set_cursor(40, 10);
    clear_message();  // again: nothing written, the cursor not moved
    EXPECT_EQ(written(), "");
    cursor_is(40, 10);
    error_message("Index corrupted");
    EXPECT_EQ(written(), "\aIndex corrupted");
    cursor_is(12, 3);
    // A message is still shown, so its 50 columns are blanked before the new text is written.
    show_message("next");
    EXPECT_EQ(written(), std::string(50, ' ') + "next");
}

TEST_F(console, clear_screen_and_cursor_shape) {
    bios_set_cursor(0, 0);
    bios_write_char_attr('#', 0x4E, 2000);
    set_cursor(33, 12);
    clear_screen();
    cursor_is(0, 0);
    // A cleared cell is a blank with clear_attribute, 7 here, in its high byte.
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) ASSERT_EQ(pc_screen_cell(col, row), 0x0720) << col << "," << row;
    set_cursor_shape(0x0B0C);
    EXPECT_EQ(hide_cursor(), 0x0B0C);
    int col, row;
    uint16_t shape;
    bios_get_cursor(col, row, shape);
    EXPECT_EQ(shape, 0x2000);
    show_cursor(0x0607);
    bios_get_cursor(col, row, shape);
    EXPECT_EQ(shape, 0x0607);
    EXPECT_EQ(scroll_lock_on(), 0);
}

TEST_F(console, menu_colours_and_direct_writes) {
    init_video();
    EXPECT_EQ(video_segment, COLOR_VIDEO_SEGMENT);
    EXPECT_EQ(mono_display, 0);
    // Background 1 in the high four bits, foreground 3 and the third argument 8 make 0x10 + 3 + 8
    // = 0x1B; 6, 1 and 128 make 0x96.
    set_text_color(3, 1, 8);
    EXPECT_EQ(text_attribute, 0x1B);
    put_text_at("\xC9\xCD", 78, 2);
    EXPECT_EQ(pc_screen_cell(78, 2), 0x1BC9);
    EXPECT_EQ(pc_screen_cell(79, 2), 0x1BCD);
    EXPECT_EQ(video_read_cell(COLOR_VIDEO_SEGMENT, 2 * 160 + 79 * 2), 0x1BCD);
    set_text_color(6, 1, 128);
    EXPECT_EQ(text_attribute, 0x96);

    mono_display = 1;
    // In monochrome, 3 on 1 becomes 7 on 0, plus the 8, so 0x0F; 0 on 7 stays reverse, 0x70.
    set_text_color(3, 1, 8);
    EXPECT_EQ(text_attribute, 0x0F);
    set_text_color(0, 7, 0);
    EXPECT_EQ(text_attribute, 0x70);
    video_write_cell(MONO_VIDEO_SEGMENT, 0, 0x0741);
    EXPECT_EQ(video_read_cell(MONO_VIDEO_SEGMENT, 0), 0x0741);
}

}  // namespace
