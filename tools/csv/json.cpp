/*
 * Everything here appends to a string the caller owns and never clears it, so an object can be
 * built up piece by piece. A record's names and values alike go through the string escaper, so
 * each value comes out as a JSON string, whatever it holds.
 */
#include "tools/csv/json.h"

#include <cstdio>

#include "dict/dictionary.h"
#include "tools/csv/csv_values.h"

void json_append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared unsigned, so that the bytes of UTF-8 sequences, 0x80 and up, pass through
        // unchanged.
        if (byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\') {
            out.push_back(c);
            continue;
        }
        out.push_back('\\');
        switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default: {
            char hex[8];
            // The backslash is already out: byte 0x1B adds u001b.
            std::snprintf(hex, sizeof hex, "u%04x", byte);
            out.append(hex);
        }
        }
    }
    out.push_back('"');
}

void json_append_cents(std::string& out, long long cents) {
    char number[32];
    // 1205 gives 12 and 5, padded to 12.05.
    std::snprintf(number, sizeof number, "%lld.%02lld", cents / 100, cents % 100);
    out.append(number);
}

void json_append_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record) {
    static std::string text;  // kept from value to value, so that a value costs no allocation
    out.push_back('{');
    for (const int16_t* e = columns; *e; ++e) {
        if (e != columns) out.push_back(',');
        json_append_string(out, element_name(*e));
        out.push_back(':');
        // The value is appended to text, so the previous one must go first.
        text.clear();
        csv_append_value_text(text, *e, record + element_offset(*e, record_list));
        json_append_string(out, text);
    }
    out.append("}\n");
}
