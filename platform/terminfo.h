#pragma once
// What the host terminal is told and what it sends, from its entry in the terminfo database (the
// TERM variable): cursor addressing, the PC's attributes as that terminal can show them, the
// cursor's visibility and shape, the alternate screen, and the key sequences. Loaded once, when
// the layer takes the terminal; a headless run never reads TERM.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/keys.h"

struct terminal_entry {
    std::string cup;  // a template: terminal_entry_goto fills it
    std::string csr;  // the same, for the scroll region; empty when the terminal has none
    std::string clear, ind, u7;
    std::string civis, cnorm;
    // The block and underline cursor, and the terminal's own shape back; empty where it has none.
    std::string block_cursor, underline_cursor, own_cursor;
    std::string smcup, rmcup;  // empty when the terminal has no alternate screen
    std::string sgr0;
    // Each PC attribute as this terminal shows it, from sgr0: 16 colours, 8 colours with bold for
    // the bright ones, or (no colours) reverse where the background is lighter than the text and
    // bold for bright text.
    std::array<std::string, 256> attributes;
    std::vector<terminal_key_sequence> keys;
};

// Loads the entry of the terminal type name (TERM). 0, or -1 with a one-line reason in error: no
// name, a name the database does not know, or a terminal that cannot place the cursor (dumb).
int terminal_entry_load(const char* name, terminal_entry& entry, std::string& error);

// The sequence that puts the cursor at the terminal row and column (from 0).
std::string terminal_entry_goto(const terminal_entry& entry, int row, int col);
// The scroll region over the terminal rows first..last (from 0).
std::string terminal_entry_scroll_region(const terminal_entry& entry, int first, int last);
