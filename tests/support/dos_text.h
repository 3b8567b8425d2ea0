#pragma once
// What the DOS programs and the engine write to the standard streams: each LF after a CR.

#include <string>

inline std::string dos_text(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}
