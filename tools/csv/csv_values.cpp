#include "tools/csv/csv_values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dict/dictionary.h"
#include "dict/values.h"
#include "platform/cp437.h"
#include "tools/csv/csv.h"

namespace {

std::string_view trim_blanks(std::string_view s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The characters at the mask's "_" when the text follows the mask's literals exactly.
bool strip_mask(std::string_view text, const char* mask, std::string& stored) {
    if (text.size() != std::strlen(mask)) return false;
    stored.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (mask[i] == '_')
            stored.push_back(text[i]);
        else if (text[i] != mask[i])
            return false;
    }
    return true;
}

// CSV text is UTF-8; the database holds the PC's code page 437, as the keyboard stores it.
bool pc_text_from_utf8(std::string_view text, std::string& pc, std::string& reason) {
    pc.clear();
    while (!text.empty()) {
        char32_t code_point = 0;
        int taken = utf8_decode(text, code_point);
        if (taken <= 0) {
            reason = "not UTF-8 text";
            return false;
        }
        int byte = code_point < 0x80 ? static_cast<int>(code_point) : cp437_from_unicode(code_point);
        if (byte < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code_point));
            reason = std::string("the character ") + hex + " is not in the PC character set";
            return false;
        }
        pc.push_back(static_cast<char>(byte));
        text.remove_prefix(static_cast<size_t>(taken));
    }
    return true;
}

void append_utf8_field(std::string& out, std::string_view pc) {
    std::string text;
    utf8_append_cp437(text, pc);
    csv_append_field(out, text);
}

// The characters to store for a date or an amount checked by the form's rules, or false.
bool checked_value(char type, const char* mask, std::string_view text, std::string& value) {
    std::string unmasked;
    const bool masked = strip_mask(text, mask, unmasked);
    std::string_view digits = trim_blanks(masked ? std::string_view(unmasked) : text);
    if (type == 'C' && !masked && digits.find('.') != std::string_view::npos) {
        if (!is_written_amount(digits)) return false;
        value = digits;
        value.erase(value.find('.'), 1);
        return true;
    }
    if (!all_digits(digits)) return false;
    value = digits;
    if (type == 'C' && !masked && !value.empty()) value.append(amount_decimals, '0');
    return true;
}

}  // namespace

bool csv_store_value(int element, std::string_view text, char* slot, std::string& reason, csv_value_rules rules) {
    const char* name = element_name(element);
    const int width = element_width(element);
    const char type = element_type(element);
    std::string pc;
    if (!pc_text_from_utf8(text, pc, reason)) {
        reason = std::string(name) + ": " + reason;
        return false;
    }
    if (pc.find('\0') != std::string::npos) {
        reason = std::string(name) + ": holds a NUL byte";
        return false;
    }
    std::string value = pc;  // the characters to store, before padding
    if (rules == CSV_AS_STORED) {
        // What dbexport wrote for an amount that the form could have left, and anything else as it stands.
        if (type == 'C' && is_written_amount(pc)) value.erase(value.find('.'), 1);
    } else if (type != 'A' && !checked_value(type, element_mask(element), pc, value)) {
        reason = std::string(name) + ": " + csv_shown(text) +
                 (type == 'D' ? " is not a date (day, month and year, as DDMMYY)"
                              : " is not an amount (digits, optionally a point and two decimals)");
        return false;
    }
    if (value.size() > static_cast<size_t>(width)) {
        reason = std::string(name) + ": too long (" + std::to_string(value.size()) + " characters, at most " +
                 std::to_string(width) + ")";
        return false;
    }
    const size_t pad = width - value.size();
    if (type != 'C') {
        std::memcpy(slot, value.data(), value.size());
        std::memset(slot + value.size(), ' ', pad);
    } else {
        // Amounts stand at the right, as the form leaves them.
        std::memset(slot, ' ', pad);
        std::memcpy(slot + pad, value.data(), value.size());
    }
    slot[width] = '\0';
    if (type == 'D' && rules == CSV_CHECKED) {
        if (!date_passes(slot, 0, 2)) {
            reason = std::string(name) + ": invalid date " + csv_shown(text);
            return false;
        }
        zero_fill(slot);
    }
    return true;
}

void csv_append_value(std::string& out, int element, const char* slot) {
    std::string_view stored(slot, strnlen(slot, element_width(element)));
    if (element_type(element) != 'C') {
        append_utf8_field(out, stored.substr(0, stored.find_last_not_of(' ') + 1));
        return;
    }
    std::string_view digits = trim_blanks(stored);
    if (!is_stored_amount(digits)) {
        append_utf8_field(out, digits);  // not an amount the form could have left: as it stands
        return;
    }
    std::string amount(digits.substr(0, digits.size() - amount_decimals));
    amount.push_back('.');
    amount.append(digits.substr(digits.size() - amount_decimals));
    out.append(amount);
}
