// The terminal's control sequences from its terminfo entry: the PC's attributes on terminals of 16,
// 8 and no colours, the cursor and the alternate screen where the entry has them, and the types
// that cannot be drawn on.

#include <gtest/gtest.h>

#include <string>

#include "platform/terminfo.h"

namespace {

terminal_entry loaded(const char* name) {
    terminal_entry entry;
    std::string error;
    EXPECT_EQ(terminal_entry_load(name, entry, error), 0) << error;
    return entry;
}

struct attribute_case {
    const char* term;
    int attribute;
    const char* shown;  // after the entry's sgr0
};

TEST(terminfo, the_pc_attributes_as_each_terminal_shows_them) {
    const attribute_case cases[] = {
        // 16 colours and more: the PC numbering (blue 1) as ANSI's (blue 4), bright as 90..97.
        {"xterm-256color", 0x07, "\x1b[37m\x1b[40m"},
        {"xterm-256color", 0x1F, "\x1b[97m\x1b[44m"},
        {"xterm-256color", 0x4E, "\x1b[93m\x1b[41m"},
        {"xterm-256color", 0x30, "\x1b[30m\x1b[46m"},
        {"xterm-256color", 0x25, "\x1b[35m\x1b[42m"},
        {"xterm-256color", 0x8C, "\x1b[91m\x1b[40m\x1b[5m"},
        // 8 colours: bright as bold.
        {"xterm", 0x1F, "\x1b[1m\x1b[37m\x1b[44m"},
        {"xterm", 0x1E, "\x1b[1m\x1b[33m\x1b[44m"},
        {"screen", 0x4E, "\x1b[1m\x1b[33m\x1b[41m"},
        {"linux", 0x07, "\x1b[37m\x1b[40m"},
        {"linux", 0x8C, "\x1b[1m\x1b[31m\x1b[40m\x1b[5m"},
        // No colours: reverse where the background is lighter than the text, bold for bright text.
        {"vt100", 0x07, ""},
        {"vt100", 0x70, "\x1b[7m"},
        {"vt100", 0x71, "\x1b[7m"},
        {"vt100", 0x1F, "\x1b[1m"},
        {"vt100", 0x0F, "\x1b[1m"},
        {"vt100", 0x7F, "\x1b[1m"},
        {"vt100", 0x30, "\x1b[7m"},
        {"vt100", 0x87, "\x1b[5m"},
    };
    for (const auto& c : cases) {
        const terminal_entry entry = loaded(c.term);
        EXPECT_EQ(entry.attributes[static_cast<size_t>(c.attribute)], entry.sgr0 + c.shown)
            << c.term << " " << c.attribute;
    }
}

struct entry_case {
    const char* term;
    const char* place;  // row 4, column 9
    bool alternate;
    const char* block;
    const char* hide;
};

TEST(terminfo, the_cursor_and_the_alternate_screen_where_the_entry_has_them) {
    const entry_case cases[] = {
        {"xterm-256color", "\x1b[5;10H", true, "\x1b[2 q", "\x1b[?25l"},
        {"xterm", "\x1b[5;10H", true, "\x1b[2 q", "\x1b[?25l"},
        {"screen", "\x1b[5;10H", true, "\x1b[34l", "\x1b[?25l"},
        {"linux", "\x1b[5;10H", false, "\x1b[?25h\x1b[?8c", "\x1b[?25l\x1b[?1c"},
        {"vt100", "\x1b[5;10H", false, "", ""},  // its padding is never sent
    };
    for (const auto& c : cases) {
        const terminal_entry entry = loaded(c.term);
        EXPECT_EQ(terminal_entry_goto(entry, 4, 9), c.place) << c.term;
        EXPECT_EQ(!entry.smcup.empty() && !entry.rmcup.empty(), c.alternate) << c.term;
        EXPECT_EQ(entry.block_cursor, c.block) << c.term;
        EXPECT_EQ(entry.civis, c.hide) << c.term;
    }
}

TEST(terminfo, a_terminal_that_cannot_be_drawn_on_is_named_in_one_line) {
    const std::pair<const char*, const char*> cases[] = {
        {"dumb", "TERM=dumb: this terminal cannot place the cursor; a full-screen program needs one that can"},
        {"no-such-terminal", "TERM=no-such-terminal: no such terminal type in the terminfo database"},
        {"bad\x1b[2Jname", "TERM=bad?[2Jname: no such terminal type in the terminfo database"},
        {"", "TERM is not set: set it to the type of this terminal (for example xterm-256color)"},
        {nullptr, "TERM is not set: set it to the type of this terminal (for example xterm-256color)"},
    };
    for (const auto& [name, message] : cases) {
        terminal_entry entry;
        std::string error;
        EXPECT_EQ(terminal_entry_load(name, entry, error), -1) << message;
        EXPECT_EQ(error, message);
    }
}

}  // namespace
