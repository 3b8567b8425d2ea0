#include "tools/csv/csv.h"

#include <algorithm>
#include <cstring>

#include "dict/values.h"
#include "platform/cp437.h"

namespace {

constexpr int CSV_EOF = -1;

bool csv_fill(csv_reader& r) {
    r.pos = 0;
    if (r.decoder)
        r.len = csv_decode(*r.decoder, r.file, r.buffer.data(), r.buffer.size());
    else
        r.len = r.file ? std::fread(r.buffer.data(), 1, r.buffer.size(), r.file) : 0;
    return r.len > 0;
}

int csv_peek(csv_reader& r) {
    if (r.pos == r.len && !csv_fill(r)) return CSV_EOF;
    return static_cast<unsigned char>(r.buffer[r.pos]);
}

int csv_get(csv_reader& r) {
    int c = csv_peek(r);
    if (c != CSV_EOF) {
        ++r.pos;
        if (c == '\n') ++r.line;
    }
    return c;
}

// A line ends with LF, CR LF or a lone CR; the CR LF pair counts as one line break.
bool csv_take_line_end(csv_reader& r, int c) {
    if (c == '\r') {
        if (csv_peek(r) == '\n')
            csv_get(r);
        else
            ++r.line;
        return true;
    }
    return c == '\n';
}

void csv_skip_line(csv_reader& r) {
    for (int c = csv_get(r); c != CSV_EOF; c = csv_get(r))
        if (csv_take_line_end(r, c)) return;
}

// The bytes of an unquoted field up to the separator, a quote or a line end, a buffer's run at a
// time: the plain field is most of what a file holds.
void csv_take_unquoted(csv_reader& r, std::string& field) {
    const char separator = r.separator;
    while (r.pos < r.len || csv_fill(r)) {
        const char* const start = r.buffer.data() + r.pos;
        const char* const end = r.buffer.data() + r.len;
        const char* p = start;
        while (p < end && *p != separator && *p != '"' && *p != '\n' && *p != '\r') ++p;
        field.append(start, p);
        r.pos += static_cast<size_t>(p - start);
        if (p < end) return;
    }
}

// The bytes of a quoted field up to its next quote, line feeds counted; false at the end of the
// input.
bool csv_take_quoted(csv_reader& r, std::string& field) {
    while (r.pos < r.len || csv_fill(r)) {
        const char* const start = r.buffer.data() + r.pos;
        const size_t left = r.len - r.pos;
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', left));
        const size_t run = quote ? static_cast<size_t>(quote - start) : left;
        field.append(start, run);
        r.line += std::count(start, start + run, '\n');
        r.pos += run;
        if (quote) return true;
    }
    return false;
}

}  // namespace

bool csv_begin_input(csv_reader& r, csv_encoding& encoding, std::string& error) {
    // The first fill reads as much as the buffer holds (fread waits for it), so a mark is there whole.
    csv_peek(r);
    const std::string_view start(r.buffer.data() + r.pos, r.len - r.pos);
    r.pos += csv_find_byte_order_mark(start, encoding);
    if (encoding == CSV_UTF8) return true;
    r.decoder = csv_open_decoder(encoding, std::string_view(r.buffer.data() + r.pos, r.len - r.pos), error);
    r.pos = r.len = 0;
    return r.decoder != nullptr;
}

csv_result csv_read_row(csv_reader& r, std::vector<std::string>& fields, long& row_line, std::string& error) {
    int c;
    while ((c = csv_peek(r)) == '\n' || c == '\r') csv_take_line_end(r, csv_get(r));
    if (c == CSV_EOF) return CSV_END;
    row_line = r.line;
    // The strings of the last row are used again, so that a row allocates nothing as a rule.
    size_t count = 0;
    auto result = [&fields, &count](csv_result row) {
        fields.resize(count);
        return row;
    };
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count++];
        field.clear();
        if (csv_peek(r) == '"') {
            csv_get(r);
            for (;;) {
                if (!csv_take_quoted(r, field)) {
                    error = "quoted field not closed";
                    return result(CSV_BAD_ROW);
                }
                csv_get(r);
                if (csv_peek(r) != '"') break;
                field.push_back(static_cast<char>(csv_get(r)));
            }
            c = csv_get(r);
            if (c != r.separator && c != CSV_EOF && !csv_take_line_end(r, c)) {
                error = "text after the closing quote of field " + std::to_string(count);
                csv_skip_line(r);
                return result(CSV_BAD_ROW);
            }
        } else {
            csv_take_unquoted(r, field);
            c = csv_get(r);
            if (c == '"') {
                error = "quote inside the unquoted field " + std::to_string(count);
                csv_skip_line(r);
                return result(CSV_BAD_ROW);
            }
            csv_take_line_end(r, c);
        }
        if (c != r.separator) return result(CSV_ROW);
    }
}

void csv_append_field(std::string& out, std::string_view value, char separator) {
    const char specials[] = {separator, '"', '\r', '\n'};
    if (value.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos &&
        (value.empty() || value.front() != ' ')) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char ch : value) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

std::string csv_shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code_point = 0;
        const int taken = utf8_decode(text, code_point);
        const bool printable = taken > 0 && is_printable_code_point(code_point);
        if (printable) {
            if (code_point == '\\') out.push_back('\\');
            out.append(text.substr(0, static_cast<size_t>(taken)));
            text.remove_prefix(static_cast<size_t>(taken));
            continue;
        }
        // A byte at a time: the rest of a malformed or control character may well be printable.
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text.front()));
        out.append(hex);
        text.remove_prefix(1);
    }
    return out;
}
