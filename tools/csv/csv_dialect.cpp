/*
 * Turns command-line words into a csv_dialect by way of two name tables. csv_add_dialect_options
 * puts the long options into a getopt_long table, and the number getopt_long then returns goes to
 * csv_dialect_option with its value. An accepted value is stored at once, so the last of a
 * repeated option counts; a refused one leaves the dialect unchanged.
 */
#include "tools/csv/csv_dialect.h"

#include <cstring>

#include "tools/csv/csv.h"

namespace {

struct named_encoding {
    const char* name;
    csv_encoding encoding;
};

constexpr named_encoding ENCODINGS[] = {
    {"utf-8", CSV_UTF8},       {"windows-1252", CSV_WINDOWS_1252}, {"iso-8859-1", CSV_ISO_8859_1},
    {"utf-16le", CSV_UTF16LE}, {"utf-16be", CSV_UTF16BE},
};

struct named_date_form {
    const char* name;
    csv_date_form form;
};

constexpr named_date_form DATE_FORMS[] = {
    {"ddmmyy", CSV_DATES_STORED}, {"dd/mm/yyyy", CSV_DATES_DAY_FIRST}, {"iso", CSV_DATES_ISO}};

// A separator must not be taken for part of a value or of the quoting: no letter, digit, blank,
// quote or line end.
bool separator_allowed(const char* value) {
    if (std::strcmp(value, "tab") == 0 || std::strcmp(value, "\t") == 0) return true;
    const auto c = static_cast<unsigned char>(value[0]);
    // An empty value fails at value[0], before value[1] is read. Setting bit 0x20 folds capitals
    // onto small letters: 'A' (0x41) is tested as 0x61, while '[' (0x5B) becomes 0x7B, past 'z',
    // and stays allowed.
    return value[0] && !value[1] && c > 0x20 && c < 0x7F && c != '"' && !(c >= '0' && c <= '9') &&
           !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

}  // namespace

const char* csv_encoding_name(csv_encoding encoding) {
    for (const named_encoding& e : ENCODINGS)
        if (e.encoding == encoding) return e.name;
    return "?";
}

void csv_add_dialect_options(std::vector<option>& options, bool writer) {
    // The null flag makes getopt_long return the last member, which from 0x100 up cannot equal a
    // one-character option.
    options.push_back({"separator", required_argument, nullptr, CSV_OPTION_SEPARATOR});
    options.push_back({"encoding", required_argument, nullptr, CSV_OPTION_ENCODING});
    options.push_back({"decimal-comma", no_argument, nullptr, CSV_OPTION_DECIMAL_COMMA});
    if (writer) options.push_back({"dates", required_argument, nullptr, CSV_OPTION_DATES});
}

bool csv_dialect_option(csv_dialect& dialect, int option, const char* value, std::string& error) {
    if (option == CSV_OPTION_DECIMAL_COMMA) {
        dialect.decimal_comma = true;
        return true;
    }
    if (option == CSV_OPTION_SEPARATOR) {
        if (!separator_allowed(value)) {
            error = "--separator " + csv_shown(value) +
                    ": takes one character that is not a letter, a digit, a blank or a quote, or tab";
            return false;
        }
        // The word must be told apart first, or "tab" would give 't'.
        dialect.separator = std::strcmp(value, "tab") == 0 ? '\t' : value[0];
        return true;
    }
    if (option == CSV_OPTION_ENCODING) {
        for (const named_encoding& e : ENCODINGS)
            if (strcasecmp(value, e.name) == 0) {
                dialect.encoding = e.encoding;
                return true;
            }
        error = "--encoding " + csv_shown(value) + ": takes utf-8, windows-1252, iso-8859-1, utf-16le or utf-16be";
        return false;
    }
    // Whatever option was not handled above is taken for --dates, so callers pass dialect options
    // only.
    for (const named_date_form& d : DATE_FORMS)
        if (std::strcmp(value, d.name) == 0) {
            dialect.dates = d.form;
            return true;
        }
    error = "--dates " + csv_shown(value) + ": takes ddmmyy, dd/mm/yyyy or iso";
    return false;
}
