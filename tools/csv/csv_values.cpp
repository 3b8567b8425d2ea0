#include "tools/csv/csv_values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dict/dictionary.h"
#include "dict/values.h"
#include "platform/cp437.h"
#include "tools/csv/csv.h"
#include "tools/csv/pc_text.h"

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

// The digits with a grouping mark before every third from the right: 1,234,567.
std::string grouped(std::string_view digits, char mark) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.push_back(mark);
        out.push_back(digits[i]);
    }
    return out;
}

// The stored digits of an amount: its whole digits, plain or grouped in threes by the mark that
// is not the decimal one, then after the decimal mark one or two decimals, or none. As written:
// only what csv_append_value writes, two decimals after the mark (grouped with the decimal comma).
bool amount_digits(std::string_view text, const csv_dialect& dialect, bool as_written, std::string& value) {
    if (as_written && !dialect.decimal_comma) {
        if (!is_written_amount(text)) return false;
        value.assign(text).erase(value.find('.'), 1);
        return true;
    }
    const char decimal_mark = dialect.decimal_comma ? ',' : '.', group_mark = dialect.decimal_comma ? '.' : ',';
    const size_t at = text.find(decimal_mark);
    const std::string_view whole = text.substr(0, at);
    const std::string_view decimals = at == std::string_view::npos ? "" : text.substr(at + 1);
    bool whole_ok;
    if (all_digits(whole)) {
        value.assign(whole);
        whole_ok = !as_written || whole.size() <= 3;  // the writer groups the rest
    } else {
        value.clear();
        std::remove_copy(whole.begin(), whole.end(), std::back_inserter(value), group_mark);
        whole_ok = all_digits(value) && grouped(value, group_mark) == whole;
    }
    if (!whole_ok || !all_digits(decimals)) return false;
    if (as_written) {
        if (at == std::string_view::npos || decimals.size() != AMOUNT_DECIMALS) return false;
    } else if (at != std::string_view::npos && (decimals.empty() || decimals.size() > AMOUNT_DECIMALS)) {
        return false;
    } else if (text.empty()) {
        return true;
    }
    value.append(decimals);
    value.append(AMOUNT_DECIMALS - decimals.size(), '0');
    return true;
}

// A date with its year in full, day first (31/01/2024) or ISO 8601 (2024-01-31), as the six
// characters it is stored as, and the year; false when the text is in neither form.
bool full_year_date(std::string_view text, std::string& stored, int& year) {
    if (text.size() != 10) return false;
    auto digits = [text](size_t at, size_t count) { return all_digits(text.substr(at, count)); };
    size_t day, month, century;
    if (text[2] == '/' && text[5] == '/' && digits(0, 2) && digits(3, 2) && digits(6, 4)) {
        day = 0, month = 3, century = 6;
    } else if (text[4] == '-' && text[7] == '-' && digits(0, 4) && digits(5, 2) && digits(8, 2)) {
        day = 8, month = 5, century = 0;
    } else {
        return false;
    }
    stored.assign(text.substr(day, 2)).append(text.substr(month, 2)).append(text.substr(century + 2, 2));
    year = std::stoi(std::string(text.substr(century, 4)));
    return true;
}

// The year that a four-digit year is stored as stands for that year again.
bool year_kept(int year) { return full_year(year % 100) == year; }

// The characters to store for a date or an amount checked by the form's rules, or a reason.
bool checked_value(char type, const char* mask, std::string_view text, const csv_dialect& dialect, std::string& value,
                   std::string& why) {
    std::string unmasked;
    const bool masked = strip_mask(text, mask, unmasked);
    std::string_view digits = trim_blanks(masked ? std::string_view(unmasked) : text);
    int year = 0;
    if (type == 'D' && !masked && full_year_date(digits, value, year)) {
        if (!year_kept(year)) why = " has a year that two digits do not keep (1950 to 2049)";
        return why.empty();
    }
    const bool ok = type == 'C' && !masked ? amount_digits(digits, dialect, false, value) : all_digits(digits);
    if (ok && (type != 'C' || masked)) value = digits;
    if (!ok)
        why = type == 'D'             ? " is not a date (as 310124, 31/01/24, 31/01/2024 or 2024-01-31)"
              : dialect.decimal_comma ? " is not an amount (as 1234,56 or 1.234,56)"
                                      : " is not an amount (as 1234.56 or 1,234.56)";
    return ok;
}

// A value that the writer formed (an amount with its mark, a date with its year in full), as it
// is stored; false for anything else, which is stored as it stands.
bool stored_form(char type, std::string_view text, const csv_dialect& dialect, std::string& value) {
    int year = 0;
    return (type == 'C' && amount_digits(text, dialect, true, value)) ||
           (type == 'D' && full_year_date(text, value, year) && year_kept(year));
}

// A date that the form could have left, in the dialect's form; false for any other value.
bool append_date(std::string& out, std::string_view stored, csv_date_form form) {
    if (form == CSV_DATES_STORED) return false;
    const int date = date_order_number(stored);
    if (date < 0) return false;
    if (form == CSV_DATES_ISO) {
        out.append(iso_date(date));
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", date % 100, date / 100 % 100, date / 10000);
        out.append(text);
    }
    return true;
}

}  // namespace

bool csv_store_value(int element, std::string_view text, char* slot, std::string& reason, csv_value_rules rules,
                     const csv_dialect& dialect) {
    const char* name = element_name(element);
    const int width = element_width(element);
    const char type = element_type(element);
    // Kept from call to call, so that their room is taken once.
    static std::string room, formed;
    std::string_view pc;
    const char* encoding = dialect.encoding == CSV_UTF8 ? "UTF-8" : csv_encoding_name(dialect.encoding);
    if (!pc_text_from_utf8(text, room, pc, reason, encoding)) {
        reason = std::string(name) + ": " + reason;
        return false;
    }
    if (std::memchr(pc.data(), '\0', pc.size())) {
        reason = std::string(name) + ": holds a NUL byte";
        return false;
    }
    std::string_view value = pc;  // the characters to store, before padding
    std::string why;
    if (rules == CSV_AS_STORED) {
        if (stored_form(type, pc, dialect, formed)) value = formed;
    } else if (type != 'A') {
        if (!checked_value(type, element_mask(element), pc, dialect, formed, why)) {
            reason = std::string(name) + ": " + csv_shown(text) + why;
            return false;
        }
        value = formed;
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

void csv_append_value_text(std::string& out, int element, const char* slot, const csv_dialect& dialect) {
    std::string_view stored(slot, strnlen(slot, element_width(element)));
    const char type = element_type(element);
    if (type == 'D' && append_date(out, stored, dialect.dates)) return;
    if (type != 'C') {
        utf8_append_cp437(out, stored.substr(0, stored.find_last_not_of(' ') + 1));
        return;
    }
    std::string_view digits = trim_blanks(stored);
    if (!is_stored_amount(digits)) {
        utf8_append_cp437(out, digits);  // not an amount the form could have left: as it stands
        return;
    }
    const std::string_view whole = digits.substr(0, digits.size() - AMOUNT_DECIMALS);
    if (dialect.decimal_comma)
        out.append(grouped(whole, '.'));
    else
        out.append(whole);
    out.push_back(dialect.decimal_comma ? ',' : '.');
    out.append(digits.substr(digits.size() - AMOUNT_DECIMALS));
}

void csv_append_value(std::string& out, int element, const char* slot, const csv_dialect& dialect) {
    static std::string text;  // kept from value to value, so that a value costs no allocation
    text.clear();
    csv_append_value_text(text, element, slot, dialect);
    csv_append_field(out, text, dialect.separator);
}

namespace {

// The line, ended by CR LF, as it goes out; false with the first character the encoder lacks.
bool append_line(std::string& out, std::string& line, csv_encoder* encoder, char32_t& lacking) {
    line.append("\r\n");
    if (!encoder) {
        out.append(line);
        return true;
    }
    return csv_encode(*encoder, line, out, lacking);
}

// The columns' values of the record, separated as the dialect says, without a line end.
void append_values(std::string& line, const int16_t* columns, const int16_t* record_list, const char* record,
                   const csv_dialect& dialect) {
    for (const int16_t* e = columns; *e; ++e) {
        if (e != columns) line.push_back(dialect.separator);
        csv_append_value(line, *e, record + element_offset(*e, record_list), dialect);
    }
}

}  // namespace

void csv_append_header(std::string& out, const int16_t* columns, const csv_dialect& dialect, csv_encoder* encoder) {
    std::string line;
    for (const int16_t* e = columns; *e; ++e) {
        if (e != columns) line.push_back(dialect.separator);
        line.append(element_name(*e));
    }
    char32_t lacking = 0;
    append_line(out, line, encoder, lacking);  // names are ASCII, which every encoding has
}

bool csv_append_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record,
                       const csv_dialect& dialect, csv_encoder* encoder, std::string& reason) {
    static std::string line;  // its room taken once
    line.clear();
    append_values(line, columns, record_list, record, dialect);
    char32_t lacking = 0;
    const size_t before = out.size();
    if (append_line(out, line, encoder, lacking)) return true;
    out.resize(before);
    // The value that holds it, for the message.
    std::string value, ignored;
    const int16_t* e = columns;
    for (; *e; ++e) {
        value.clear();
        csv_append_value(value, *e, record + element_offset(*e, record_list), dialect);
        if (!csv_encode(*encoder, value, ignored, lacking)) break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(lacking));
    reason = std::string(*e ? element_name(*e) : "the line") + ": the character " + hex + " is not in " +
             csv_encoding_name(dialect.encoding);
    return false;
}

void csv_append_shown_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record,
                             const csv_dialect& dialect) {
    static std::string line;
    line.clear();
    append_values(line, columns, record_list, record, dialect);
    out.append(csv_shown(line)).append("\r\n");
}
