// The CSV importer's readers: rows of a CSV file, and the values of each row turned into the
// stored form of an element, as dbimport checks a row. The input is the file, read in the plain
// dialect and then, without its first byte, in the dialect that byte chooses (separator, encoding,
// form of dates, decimal comma). Column c is taken for element c + 1 of ASSETS (and so on round).
//
// Oracles, in each dialect: a row written out again (csv_append_field) reads back as the same
// fields, and written in the dialect's encoding and read back through it too; a value that was
// stored gives, written out (csv_append_value) and stored again, the same stored bytes; and any
// bytes at all in a slot, written out, are taken back as stored and written out the same.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/values.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_dialect.h"
#include "tools/csv/csv_encoding.h"
#include "tools/csv/csv_values.h"

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using rows_t = std::vector<std::vector<std::string>>;

// The rows of the text in the dialect's separator and encoding (a byte order mark deciding).
rows_t read_rows(std::string_view text, const csv_dialect& dialect) {
    rows_t rows;
    if (text.empty()) return rows;  // fmemopen refuses an empty buffer
    std::unique_ptr<std::FILE, file_closer> file(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
    if (!file) fuzz_fault("fmemopen failed");
    auto reader = std::make_unique<csv_reader>();
    reader->file = file.get();
    reader->separator = dialect.separator;
    csv_encoding encoding = dialect.encoding;
    std::string error;
    if (!csv_begin_input(*reader, encoding, error)) fuzz_fault("iconv refused " + error);
    std::vector<std::string> fields;
    long line = 0;
    long last_line = 0;
    for (csv_result r; (r = csv_read_row(*reader, fields, line, error)) != CSV_END;) {
        if (line < last_line) fuzz_fault("row lines go back");
        last_line = line;
        if (r == CSV_ROW)
            rows.push_back(fields);
        else if (error.empty())
            fuzz_fault("a bad row without a reason");
    }
    return rows;
}

// What the writer wrote is UTF-8, read back in the dialect's other forms.
csv_dialect utf8_of(csv_dialect dialect) {
    dialect.encoding = CSV_UTF8;
    return dialect;
}

// The field after a first one, so that no byte order mark can begin the text.
std::string field_back(const std::string& written, const csv_dialect& dialect) {
    const auto back = read_rows(written + "\n", utf8_of(dialect));
    if (back.size() != 1 || back[0].size() != 2) fuzz_fault("a written value is not one field");
    return back[0][1];
}

void check_value(int element, const std::string& text, const csv_dialect& dialect) {
    const size_t width = static_cast<size_t>(element_width(element));
    std::string slot(width + 1, '\x55'), again(width + 1, '\x55');
    std::string reason;
    if (!csv_store_value(element, text, slot.data(), reason, CSV_CHECKED, dialect)) {
        if (reason.empty()) fuzz_fault("a refused value without a reason");
        return;
    }
    if (slot[width] != '\0') fuzz_fault("a stored value without its NUL");
    // The form's rule, which the importer keeps, judges a date as it is stored.
    if (element_type(element) == 'D' && !date_passes(slot.data(), 0, 2))
        fuzz_fault("a stored date that its check refuses");
    // The value as dbexport writes it: one CSV field, read back as dbimport reads it.
    std::string written = std::string("x") + dialect.separator;
    csv_append_value(written, element, slot.data(), dialect);
    const std::string back = field_back(written, dialect);
    if (!csv_store_value(element, back, again.data(), reason, CSV_CHECKED, dialect) || again != slot)
        fuzz_fault("element " + std::to_string(element) + ": \"" + back + "\" does not store back");
}

// The field's bytes as a slot's stored bytes, whatever they are, through dbexport's writing and
// the import of what was stored.
void check_stored_bytes(int element, const std::string& bytes, const csv_dialect& dialect) {
    const size_t width = static_cast<size_t>(element_width(element));
    std::string slot(width + 1, ' '), again(width + 1, '\x55');
    bytes.substr(0, width).copy(slot.data(), width);
    slot[width] = '\0';
    const std::string start = std::string("x") + dialect.separator;
    std::string written = start;
    csv_append_value(written, element, slot.data(), dialect);
    std::string reason;
    if (!csv_store_value(element, field_back(written, dialect), again.data(), reason, CSV_AS_STORED, dialect))
        fuzz_fault("element " + std::to_string(element) + ": a stored value is refused as stored: " + reason);
    std::string rewritten = start;
    csv_append_value(rewritten, element, again.data(), dialect);
    if (rewritten != written) fuzz_fault("element " + std::to_string(element) + ": written again differently");
}

// The row written out after a first field, read back in UTF-8 and, where the dialect's encoding
// has every character of it, in that encoding.
void check_row(const std::vector<std::string>& row, const csv_dialect& dialect) {
    std::string line = "x";
    for (const std::string& field : row) {
        line.push_back(dialect.separator);
        csv_append_field(line, field, dialect.separator);
    }
    line.push_back('\n');
    std::vector<std::string> expected = {"x"};
    expected.insert(expected.end(), row.begin(), row.end());
    const auto back = read_rows(line, utf8_of(dialect));
    if (back.size() != 1 || back[0] != expected) fuzz_fault("a row written out does not read back");
    if (dialect.encoding == CSV_UTF8) return;
    std::string error;
    const csv_encoder_ptr encoder = csv_open_encoder(dialect.encoding, error);
    if (!encoder) fuzz_fault("iconv refused " + error);
    std::string encoded(csv_byte_order_mark(dialect.encoding));
    char32_t lacking = 0;
    if (!csv_encode(*encoder, line, encoded, lacking)) return;
    const auto decoded = read_rows(encoded, dialect);
    if (decoded.size() != 1 || decoded[0] != expected) fuzz_fault("a row does not read back through its encoding");
}

void check_input(std::string_view text, const csv_dialect& dialect) {
    for (const auto& row : read_rows(text, dialect)) {
        for (size_t c = 0; c < row.size(); ++c) {
            check_value(static_cast<int>(c % 13) + 1, row[c], dialect);
            check_stored_bytes(static_cast<int>(c % 13) + 1, row[c], dialect);
        }
        check_row(row, dialect);
    }
}

csv_dialect chosen_dialect(uint8_t choice) {
    constexpr char separators[] = {',', ';', '\t', '|'};
    constexpr csv_encoding encodings[] = {CSV_UTF8, CSV_WINDOWS_1252, CSV_ISO_8859_1, CSV_UTF16LE, CSV_UTF16BE};
    constexpr csv_date_form dates[] = {CSV_DATES_STORED, CSV_DATES_DAY_FIRST, CSV_DATES_ISO};
    csv_dialect dialect;
    dialect.separator = separators[choice & 3];
    dialect.encoding = encodings[(choice >> 2 & 7) % std::size(encodings)];
    dialect.decimal_comma = (choice & 0x20) != 0;
    dialect.dates = dates[(choice >> 6) % std::size(dates)];
    return dialect;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_input(text, {});
    if (size > 0) check_input(text.substr(1), chosen_dialect(data[0]));
    return 0;
}
