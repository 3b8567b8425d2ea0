/*
 * Turns the terminfo entry of one terminal type into ready-made strings, so that painting only has
 * to append them. terminal_entry_load makes the entry current with setupterm, copies out what the
 * layer needs, builds a sequence for each of the 256 PC attributes and then frees the entry. The
 * lookups in capability work on the library's current entry and therefore belong between those two
 * steps. Cursor addressing and the scroll region stay templates, filled in on each call by
 * terminal_entry_goto and terminal_entry_scroll_region.
 */
#include "platform/terminfo.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/keys.h"

// The terminfo library's header last: it defines a macro for every long capability name.
#include <curses.h>
#include <term.h>

namespace {

// A string capability of the loaded entry, or "" where it has none.
std::string capability(const char* name) {
    const char* value = tigetstr(const_cast<char*>(name));
    // tigetstr has two answers for "nothing": null when the entry lacks the capability, and -1
    // cast to a pointer when the name is no string capability.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
    return value;
}

// Padding ($<5>) is for terminals of old that needed time; the layer never waits for them.
std::string without_padding(std::string text) {
    // One padding mark goes per pass: "\x1b[H$<5>" becomes "\x1b[H". A mark without its '>' stays
    // in the text and has to end the loop, or find would stop at the same place again and again.
    for (size_t at; (at = text.find("$<")) != std::string::npos;) {
        size_t end = text.find('>', at);
        if (end == std::string::npos) break;
        text.erase(at, end - at + 1);
    }
    return text;
}

// An empty template gives an empty string, so a capability the terminal lacks adds nothing to the
// output. Templates that take one parameter, such as setaf, are passed 0 as the second.
std::string filled(const std::string& format, int first, int second) {
    if (format.empty()) return "";
    const char* text = tiparm(format.c_str(), first, second);
    return text ? without_padding(text) : "";
}

struct key_capability {
    const char* name;
    uint16_t key;
};

// The size has to match the list: a shorter list would leave entries with a null name, which would
// then go to tigetstr.
constexpr std::array<key_capability, 23> KEY_CAPABILITIES = {{
    {"kf1", pc_extended_key(0x3B)},   {"kf2", pc_extended_key(0x3C)},   {"kf3", pc_extended_key(0x3D)},
    {"kf4", pc_extended_key(0x3E)},   {"kf5", pc_extended_key(0x3F)},   {"kf6", pc_extended_key(0x40)},
    {"kf7", pc_extended_key(0x41)},   {"kf8", pc_extended_key(0x42)},   {"kf9", pc_extended_key(0x43)},
    {"kf10", pc_extended_key(0x44)},  {"kf11", pc_extended_key(0x85)},  {"kf12", pc_extended_key(0x86)},
    {"khome", pc_extended_key(0x47)}, {"kcuu1", pc_extended_key(0x48)}, {"kpp", pc_extended_key(0x49)},
    {"kcub1", pc_extended_key(0x4B)}, {"kcuf1", pc_extended_key(0x4D)}, {"kend", pc_extended_key(0x4F)},
    {"kcud1", pc_extended_key(0x50)}, {"knp", pc_extended_key(0x51)},   {"kich1", pc_extended_key(0x52)},
    {"kdch1", pc_extended_key(0x53)}, {"kcbt", PC_KEY_BACK_TAB},
}};

// How light a PC colour (0..15) looks: green counts most, blue least, bright above all dark.
int lightness(int colour) { return (colour & 1) + (colour & 2 ? 6 : 0) + (colour & 4 ? 3 : 0) + (colour & 8 ? 10 : 0); }

// Begins with sgr0, so the result does not depend on the attribute shown before; anything set
// ahead of sgr0 would be lost again. Needs entry.sgr0 to be filled in and the terminfo entry still
// loaded.
std::string attribute_sequence(const terminal_entry& entry, int colours, uint8_t attribute) {
    const int fg = attribute & 0x0F, bg = attribute >> 4 & 0x07;
    std::string out = entry.sgr0;
    const std::string setaf = capability("setaf"), setab = capability("setab");
    if (colours >= 16 && !setaf.empty() && !setab.empty()) {
        // The table covers the eight dark colours, so the bright bit is taken off for the lookup
        // and added again after it: foreground 15 becomes PC_TO_ANSI_COLOR[7] + 8.
        out += filled(setaf, PC_TO_ANSI_COLOR[static_cast<size_t>(fg & 7)] + (fg & 8), 0);
        out += filled(setab, PC_TO_ANSI_COLOR[static_cast<size_t>(bg)], 0);
    } else if (colours >= 8 && !setaf.empty() && !setab.empty()) {
        if (fg & 8) out += without_padding(capability("bold"));
        out += filled(setaf, PC_TO_ANSI_COLOR[static_cast<size_t>(fg & 7)], 0);
        out += filled(setab, PC_TO_ANSI_COLOR[static_cast<size_t>(bg)], 0);
    } else {
        // For 0x70 the background weighs 1 + 6 + 3 = 10 against 0 for the text, so it is reversed;
        // 0x07 is the other way round and stays plain. A tie, as in 0x78 (10 and 10), is not
        // reversed.
        if (lightness(bg) > lightness(fg)) out += without_padding(capability("rev"));
        if (fg & 8) out += without_padding(capability("bold"));
    }
    if (attribute & 0x80) out += without_padding(capability("blink"));
    return out;
}

}  // namespace

int terminal_entry_load(const char* name, terminal_entry& entry, std::string& error) {
    std::string shown;
    // A null name counts as an empty one. The copy in shown is for the error messages; the lookup
    // uses the name as given.
    for (const char* p = name ? name : ""; *p; ++p) shown += plain_or_question(static_cast<uint8_t>(*p));
    if (shown.empty()) {
        error = "TERM is not set: set it to the type of this terminal (for example xterm-256color)";
        return -1;
    }
    if (cur_term != nullptr) del_curterm(cur_term);
    int status = 0;
    // With a status pointer setupterm returns its failure; without one it would print a message
    // and end the program.
    if (setupterm(name, -1, &status) != OK) {
        error = "TERM=" + shown + ": no such terminal type in the terminfo database";
        return -1;
    }
    entry.cup = capability("cup");
    // The hc flag marks a terminal that prints on paper. tigetflag can also return -1, hence the
    // comparison with 0.
    if (entry.cup.empty() || tigetflag(const_cast<char*>("hc")) > 0) {
        del_curterm(cur_term);
        error = "TERM=" + shown + ": this terminal cannot place the cursor; a full-screen program needs one that can";
        return -1;
    }
    // Like cup, kept with its padding, which filled takes out once the parameters are in.
    entry.csr = capability("csr");
    entry.clear = without_padding(capability("clear"));
    entry.ind = without_padding(capability("ind"));
    // A line feed on the bottom row of the scroll region scrolls it, which is how scroll_terminal
    // uses ind.
    if (entry.ind.empty()) entry.ind = "\n";
    entry.u7 = capability("u7");
    entry.civis = without_padding(capability("civis"));
    entry.cnorm = without_padding(capability("cnorm"));
    entry.smcup = without_padding(capability("smcup"));
    entry.rmcup = without_padding(capability("rmcup"));
    entry.sgr0 = without_padding(capability("sgr0"));
    // The shape through xterm's Ss where the entry has it, else the very visible cursor
    // for the block and the normal one for the rest.
    if (std::string ss = capability("Ss"); !ss.empty()) {
        entry.block_cursor = filled(ss, 2, 0);
        entry.underline_cursor = filled(ss, 4, 0);
        entry.own_cursor = filled(ss, 0, 0);  // DECSCUSR 0: the style the user set, not Se's block
    } else if (std::string cvvis = without_padding(capability("cvvis")); !cvvis.empty()) {
        entry.block_cursor = cvvis;
        entry.underline_cursor = entry.own_cursor = entry.cnorm;
    }
    // Negative when the entry names no colours, which leads attribute_sequence to its reverse and
    // bold branch.
    const int colours = tigetnum(const_cast<char*>("colors"));
    for (int a = 0; a < 256; ++a)
        entry.attributes[static_cast<size_t>(a)] = attribute_sequence(entry, colours, static_cast<uint8_t>(a));
    entry.keys.clear();
    // A capability of a single byte is left out, as it could not be told from an ordinary key.
    for (const auto& k : KEY_CAPABILITIES)
        if (std::string bytes = capability(k.name); bytes.size() > 1 && bytes[0] == '\x1b')
            entry.keys.push_back({std::move(bytes), k.key});
    // The strings above are copies, so they outlive the entry.
    del_curterm(cur_term);
    return 0;
}

// For xterm, row 4 and column 9 give "\x1b[5;10H": the template itself adds the one.
std::string terminal_entry_goto(const terminal_entry& entry, int row, int col) { return filled(entry.cup, row, col); }

// Empty when the terminal has no scroll region; scroll_terminal tests csr before it calls this.
std::string terminal_entry_scroll_region(const terminal_entry& entry, int first, int last) {
    return filled(entry.csr, first, last);
}
