#pragma once
// Unicode text as the database holds it, in the PC's code page 437, as the keyboard stores it.
// A letter followed by a combining accent (e and U+0301) is taken as the accented letter (é) when
// the code page has that; a typographic character that the code page lacks has a fixed stand-in
// (curly quotes straight, dashes '-', an ellipsis "...", the narrow and other spaces a blank).
// Any other character outside the code page is refused.

#include <string>
#include <string_view>

// The code page text of the UTF-8 text in pc: the text itself when it is ASCII, else its
// conversion, kept in room. False with the reason: "not ENCODING text" (the encoding the input
// was read in) for bytes that are not UTF-8, or the character that has no place in the code page.
bool pc_text_from_utf8(std::string_view text, std::string& room, std::string_view& pc, std::string& reason,
                       const char* encoding);
