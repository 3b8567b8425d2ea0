// The terminal side over a pseudo-terminal: what is written, what is not, keys read, modes back.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

// What the xterm-256color entry gives for colours off and the normal cursor.
const std::string SGR0 = "\x1b(B\x1b[m", CNORM = "\x1b[?12l\x1b[?25h";

// Everything the layer has written to the terminal so far.
std::string drain(int master) {
    std::string out;
    char chunk[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

class terminal : public testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = static_cast<unsigned short>(rows());
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        // No echo, so that the answer below is not sent back; the line mode stays.
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        before.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
        // An xterm of 256 colours in a UTF-8 locale, whatever the test runs in.
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        pc_screen_reset();
        std::string error;
        pc_keyboard_script(nullptr, error);
        // The terminal answers the layer's cursor position query.
        ASSERT_EQ(write(master, answer().data(), answer().size()), static_cast<ssize_t>(answer().size()));
        ASSERT_EQ(pc_terminal_attach(slave), 0);
        EXPECT_EQ(drain(master), "\x1b[6n");
    }
    void TearDown() override {
        pc_terminal_release();
        close(master);
        close(slave);
    }
    virtual int rows() { return 25; }
    virtual std::string answer() { return "\x1b[5;10R"; }  // row 5, column 10
    int master = -1, slave = -1;
    termios before{};
};

// A taller terminal whose cursor is at its row 38: the screen is the 25 rows ending there.
class tall_terminal : public terminal {
protected:
    int rows() override { return 40; }
    std::string answer() override { return "\x1b[38;1R"; }
};

TEST_F(tall_terminal, the_screen_is_the_rows_ending_at_the_cursor) {
    int col, row;
    uint16_t shape;
    bios_get_cursor(col, row, shape);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 24);
    pc_teletype("x\r\ny");
    pc_terminal_paint();
    std::string out = drain(master);
    // The scroll within terminal rows 14..38, then the cells: x moved up to row 37.
    EXPECT_EQ(out, "\x1b[14;38r\x1b[38;1H\n\x1b[1;40r\x1b[37;1H" + SGR0 + "\x1b[37m\x1b[40mx\x1b[38;1Hy" +
                       std::string(79, ' ') + "\x1b[38;2H" + CNORM)
        << testing::PrintToString(out);
    pc_terminal_release();
    EXPECT_EQ(drain(master), SGR0 + "\x1b[38;2H" + CNORM);
}

TEST_F(terminal, paints_changed_cells_only_and_nothing_when_nothing_changed) {
    int col, row;
    uint16_t shape;
    bios_get_cursor(col, row, shape);
    EXPECT_EQ(col, 9);
    EXPECT_EQ(row, 4);

    // Only the touched cells are drawn; the rest of the terminal is left as it is.
    bios_set_cursor(2, 1);
    bios_write_char_attr(0xC9, 0x1F, 1);
    pc_terminal_paint();
    std::string out = drain(master);
    EXPECT_EQ(out, "\x1b[2;3H" + SGR0 + "\x1b[97m\x1b[44m\u2554\x1b[2;3H" + CNORM);

    pc_terminal_paint();
    EXPECT_EQ(drain(master), "");  // unchanged: not a byte

    // The same character written again changes nothing either; one new cell is one glyph.
    bios_write_char_attr(0xC9, 0x1F, 1);
    pc_video_write_word(COLOR_VIDEO_SEGMENT, 160 + 6, 0x1FCD);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[2;4H\u2550\x1b[2;3H");

    // A hidden cursor, or one below the screen, is not shown.
    bios_set_cursor(0, 25);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[?25l");

    // A byte that would be a control character reaches the terminal as its glyph.
    bios_set_cursor(0, 0);
    bios_write_char_attr(0x1B, 0x07, 1);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[1;1H" + SGR0 + "\x1b[37m\x1b[40m\u2190\x1b[1;1H" + CNORM);
}

TEST_F(terminal, console_output_scrolls_the_terminal_with_what_it_showed) {
    // Output at the bottom row scrolls the terminal itself: what it showed before the layer took
    // it (and the cells painted since) moves up without being painted again.
    bios_set_cursor(0, 23);
    pc_teletype("above");
    bios_set_cursor(0, 24);
    pc_teletype("last");
    pc_terminal_paint();
    drain(master);
    pc_teletype("\r\nnew");
    pc_terminal_paint();
    std::string out = drain(master);
    EXPECT_EQ(out.rfind("\x1b[1;25r\x1b[25;1H\n\x1b[1;25r", 0), 0u) << testing::PrintToString(out);
    EXPECT_EQ(out.find("above"), std::string::npos);
    EXPECT_EQ(out.find("last"), std::string::npos);
    EXPECT_NE(out.find("\x1b[25;1Hnew"), std::string::npos);
    EXPECT_EQ(pc_screen_cell(0, 23) & 0xFF, 'l');
}

TEST_F(terminal, keys_from_the_terminal_and_the_modes_put_back) {
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);

    ASSERT_EQ(write(master, "\x1bOP\x1b[3~\xc3\xa9\r", 10), 10);
    EXPECT_EQ(bios_read_key(), 0x3B00);
    EXPECT_EQ(bios_read_key(), 0x5300);
    EXPECT_EQ(bios_read_key(), 130);
    EXPECT_EQ(bios_read_key(), 0x1C0D);
    EXPECT_FALSE(bios_key_ready());
    // A lone Esc is the Esc key once the rest of a sequence has had time to come.
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_EQ(bios_read_key(), 0x011B);

    drain(master);
    bios_set_cursor(4, 7);
    pc_terminal_release();
    EXPECT_EQ(drain(master), SGR0 + "\x1b[8;5H" + CNORM);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(terminal, a_block_cursor_shows_as_a_block_and_the_terminals_own_style_comes_back) {
    // The normal underline leaves the terminal's own style alone (the tests above: no such bytes).
    bios_set_cursor(3, 2);
    bios_set_cursor_shape(0x0106);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[3;4H" + CNORM + "\x1b[2 q");
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "");
    bios_set_cursor_shape(0x0607);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[4 q");
    // Hidden, then shown as a block again; the end gives the terminal its own style back.
    bios_set_cursor_shape(CURSOR_HIDDEN);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[?25l");
    bios_set_cursor_shape(0x010D);
    pc_terminal_paint();
    EXPECT_EQ(drain(master), "\x1b[3;4H" + CNORM + "\x1b[2 q");
    pc_terminal_release();
    EXPECT_EQ(drain(master), SGR0 + "\x1b[3;4H" + CNORM + "\x1b[0 q");
}

TEST_F(terminal, a_small_terminal_shows_what_fits_and_says_what_is_needed) {
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 10;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);
    bios_set_cursor(0, 0);
    bios_write_char_attr('x', 0x07, 2000);
    pc_terminal_paint();
    std::string out = drain(master);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(out.find("Needs 80 x 25; this terminal is 40 x 10."), std::string::npos);
    EXPECT_EQ(out.find("\x1b[10;1H" + SGR0 + "\x1b[37m\x1b[40mx"), std::string::npos);  // the last row is the note's
    EXPECT_NE(out.find("\x1b[9;1Hxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);
}

}  // namespace
