// The CSV importer's readers: rows of a CSV file, and the values of each row turned into the
// stored form of an element, as dbimport checks a row. The input is the file; column c is taken
// for element c + 1 of ASSETS (and so on round).
//
// Oracles: a row written out again (csv_append_field) reads back as the same fields; a value that
// was stored gives, written out (csv_append_value) and stored again, the same stored bytes; and
// any bytes at all in a slot, written out, are taken back as stored and written out the same.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/values.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::vector<std::vector<std::string>> read_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    if (text.empty()) return rows;  // fmemopen refuses an empty buffer
    std::unique_ptr<std::FILE, file_closer> file(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
    if (!file) fuzz_fault("fmemopen failed");
    auto reader = std::make_unique<csv_reader>();
    reader->file = file.get();
    std::vector<std::string> fields;
    std::string error;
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

void check_value(int element, const std::string& text) {
    const size_t width = static_cast<size_t>(element_width(element));
    std::string slot(width + 1, '\x55'), again(width + 1, '\x55');
    std::string reason;
    if (!csv_store_value(element, text, slot.data(), reason)) {
        if (reason.empty()) fuzz_fault("a refused value without a reason");
        return;
    }
    if (slot[width] != '\0') fuzz_fault("a stored value without its NUL");
    // The form's rule, which the importer keeps, judges a date as it is stored.
    if (element_type(element) == 'D' && !date_passes(slot.data(), 0, 2))
        fuzz_fault("a stored date that its check refuses");
    // The value as dbexport writes it: one CSV field, read back as dbimport reads it.
    std::string written = "x,";
    csv_append_value(written, element, slot.data());
    written.push_back('\n');
    const auto back = read_rows(written);
    if (back.size() != 1 || back[0].size() != 2) fuzz_fault("a written value is not one field");
    if (!csv_store_value(element, back[0][1], again.data(), reason) || again != slot)
        fuzz_fault("element " + std::to_string(element) + ": \"" + back[0][1] + "\" does not store back");
}

// The field's bytes as a slot's stored bytes, whatever they are, through dbexport's writing and
// the import of what was stored.
void check_stored_bytes(int element, const std::string& bytes) {
    const size_t width = static_cast<size_t>(element_width(element));
    std::string slot(width + 1, ' '), again(width + 1, '\x55');
    bytes.substr(0, width).copy(slot.data(), width);
    slot[width] = '\0';
    std::string written = "x,";
    csv_append_value(written, element, slot.data());
    const auto back = read_rows(written + "\n");
    if (back.size() != 1 || back[0].size() != 2) fuzz_fault("a written value is not one field");
    std::string reason;
    if (!csv_store_value(element, back[0][1], again.data(), reason, CSV_AS_STORED))
        fuzz_fault("element " + std::to_string(element) + ": a stored value is refused as stored: " + reason);
    std::string rewritten = "x,";
    csv_append_value(rewritten, element, again.data());
    if (rewritten != written) fuzz_fault("element " + std::to_string(element) + ": written again differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rows = read_rows(text);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            check_value(static_cast<int>(c % 13) + 1, row[c]);
            check_stored_bytes(static_cast<int>(c % 13) + 1, row[c]);
        }
        // A lone empty field is an empty line, which readers pass over.
        if (row.size() == 1 && row[0].empty()) continue;
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) line.push_back(',');
            csv_append_field(line, row[c]);
        }
        line.push_back('\n');
        const auto back = read_rows(line);
        if (back.size() != 1 || back[0] != row) fuzz_fault("a row written out does not read back");
    }
    return 0;
}
