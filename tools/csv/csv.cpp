#include "tools/csv/csv.h"

#include "dict/values.h"
#include "platform/cp437.h"

namespace {

constexpr int CSV_EOF = -1;

int csv_peek(csv_reader& r) {
    if (r.pos == r.len) {
        r.len = r.file ? std::fread(r.buffer.data(), 1, r.buffer.size(), r.file) : 0;
        r.pos = 0;
        if (r.len == 0) return CSV_EOF;
    }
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

}  // namespace

void csv_skip_byte_order_mark(csv_reader& r) {
    // The first fill reads as much as the buffer holds (fread waits for it), so a mark is there whole.
    if (csv_peek(r) == 0xEF && r.len - r.pos >= 3 && r.buffer[r.pos + 1] == '\xBB' && r.buffer[r.pos + 2] == '\xBF')
        r.pos += 3;
}

csv_result csv_read_row(csv_reader& r, std::vector<std::string>& fields, long& row_line, std::string& error) {
    int c;
    while ((c = csv_peek(r)) == '\n' || c == '\r') csv_take_line_end(r, csv_get(r));
    if (c == CSV_EOF) return CSV_END;
    row_line = r.line;
    fields.clear();
    for (;;) {
        std::string& field = fields.emplace_back();
        c = csv_get(r);
        if (c == '"') {
            for (;;) {
                c = csv_get(r);
                if (c == CSV_EOF) {
                    error = "quoted field not closed";
                    return CSV_BAD_ROW;
                }
                if (c == '"') {
                    if (csv_peek(r) != '"') break;
                    csv_get(r);
                }
                field.push_back(static_cast<char>(c));
            }
            c = csv_get(r);
            if (c != ',' && c != CSV_EOF && !csv_take_line_end(r, c)) {
                error = "text after the closing quote of field " + std::to_string(fields.size());
                csv_skip_line(r);
                return CSV_BAD_ROW;
            }
        } else {
            while (c != ',' && c != CSV_EOF && c != '\n' && c != '\r') {
                if (c == '"') {
                    error = "quote inside the unquoted field " + std::to_string(fields.size());
                    csv_skip_line(r);
                    return CSV_BAD_ROW;
                }
                field.push_back(static_cast<char>(c));
                c = csv_get(r);
            }
            csv_take_line_end(r, c);
        }
        if (c != ',') return CSV_ROW;
    }
}

void csv_append_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos && (value.empty() || value.front() != ' ')) {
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
