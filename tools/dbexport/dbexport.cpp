// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back; or as JSON lines, or as an SQLite database file
// (sqlite_export.h).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "db/database.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_dialect.h"
#include "tools/csv/csv_encoding.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/engine_messages.h"
#include "tools/csv/json.h"
#include "tools/dbexport/sqlite_export.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbexport [OPTION]... [NAME [PATH]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
                                   "standard output: a header line of element names, then one line per record in\n"
                                   "the order of the primary key.\n"
                                   "  --storage-order    in the order the records are stored\n"
                                   "  -f, --format FORM  csv (the default); json: JSON lines, an object per\n"
                                   "                     record, element names as keys, values in UTF-8;\n"
                                   "                     sqlite: a table with the database's indexes in an\n"
                                   "                     SQLite file\n"
                                   "  -o, --output FILE  the file that --format sqlite writes\n"
                                   "  --force            replace FILE when it is there already\n"
                                   "  --separator CHAR   fields separated by CHAR (tab for a tab), not by commas\n"
                                   "  --encoding NAME    utf-8 (the default), windows-1252, iso-8859-1, utf-16le or\n"
                                   "                     utf-16be (with its byte order mark)\n"
                                   "  --dates FORM       ddmmyy (as stored, the default), dd/mm/yyyy or iso\n"
                                   "  --decimal-comma    amounts as 1.234,56\n"
                                   "  PATH               put in front of the file names (a directory ends with /)\n";

constexpr size_t FLUSH_SIZE = 1 << 16;

// The CSV goes out as bytes: its line ends are CR LF already, and a line break inside a value
// must reach the file unchanged, so the DOS text stream is not used for it. Redirected, standard
// output holds nothing but the CSV: the engine's own messages (a missing index file, the message
// line of a fatal end) go to standard error, where the user sees them.
int write_error = 0;  // errno of the first failed write
int csv_fd = STDOUT_FILENO;

bool write_out(std::string& out) {
    const bool ok = pc_write_fd(csv_fd, out.data(), out.size());
    if (!ok) write_error = errno;
    out.clear();
    return ok;
}

// Every record of the file, in key order or in storage order, through the batched walks.
template <class Each>
void walk_records(int file, bool storage_order, char* record, Each each) {
    if (storage_order) {
        for_each_stored_record(file, each);
    } else if (first_record(file, 1, record) == 0) {
        each(record);
        for_each_next_record(file, 1, each);
    }
}

// The records as JSON lines, every element of each.
bool write_json(int file, bool storage_order, char* record) {
    const int16_t* elements = file_element_lists[file];
    std::string out;
    bool ok = true;
    walk_records(file, storage_order, record, [&](const char* walked) {
        pc_stop_point();  // between two records, as a read one at a time would stop
        if (!ok) return;
        json_append_record(out, elements, elements, walked);
        if (out.size() >= FLUSH_SIZE) ok = write_out(out);
    });
    return ok && write_out(out);
}

// The records as CSV in the dialect. A value with a character the encoding lacks ends the
// export after the lines before it: refused names the record ("ASSET_KEY 00042: DESC: the
// character U+2500 is not in iso-8859-1").
bool write_csv(int file, bool storage_order, char* record, const csv_dialect& dialect, csv_encoder* encoder,
               bool to_terminal, std::string& refused) {
    const int16_t* elements = file_element_lists[file];
    std::string out(to_terminal ? std::string_view() : csv_byte_order_mark(dialect.encoding));
    csv_append_header(out, elements, dialect, encoder);
    bool ok = true;
    std::string reason;
    walk_records(file, storage_order, record, [&](const char* walked) {
        pc_stop_point();
        if (!ok || !refused.empty()) return;
        if (to_terminal) {
            csv_append_shown_record(out, elements, elements, walked, dialect);
        } else if (!csv_append_record(out, elements, elements, walked, dialect, encoder, reason)) {
            const int key = elements[0];
            const std::string_view value(walked + element_offset(key, elements), element_width(key));
            refused = std::string(element_name(key)) + " " +
                      csv_shown(value.substr(0, value.find_last_not_of(' ') + 1)) + ": " + reason;
            return;
        }
        if (out.size() >= FLUSH_SIZE) ok = write_out(out);
    });
    return write_out(out) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    show_db_messages_on_message_line();
    enum { FORMAT_CSV, FORMAT_JSON, FORMAT_SQLITE } format = FORMAT_CSV;
    sqlite_export_options sqlite_options;
    bool output_given = false;
    csv_dialect dialect;
    std::string error;
    std::vector<option> options = {{"storage-order", no_argument, nullptr, 's'},
                                   {"format", required_argument, nullptr, 'f'},
                                   {"output", required_argument, nullptr, 'o'},
                                   {"force", no_argument, nullptr, 'F'}};
    csv_add_dialect_options(options, true);
    options.push_back({nullptr, 0, nullptr, 0});
    const tool_usage tool{"dbexport", USAGE_TEXT};
    const int first = tool_options(argc, argv, tool, "f:o:", options.data(), [&](int o, const char* value) {
        if (o == 's') {
            sqlite_options.storage_order = true;
        } else if (o == 'f') {
            if (std::strcmp(value, "csv") == 0)
                format = FORMAT_CSV;
            else if (std::strcmp(value, "json") == 0)
                format = FORMAT_JSON;
            else if (std::strcmp(value, "sqlite") == 0)
                format = FORMAT_SQLITE;
            else
                tool_usage_error(tool, "--format takes csv, json or sqlite, not " + escaped_bytes(value));
        } else if (o == 'o') {
            sqlite_options.output = value;
            output_given = true;
        } else if (o == 'F') {
            sqlite_options.force = true;
        } else if (!csv_dialect_option(dialect, o, value, error)) {
            tool_usage_error(tool, error);
        }
    });
    const bool sqlite = format == FORMAT_SQLITE;
    if (sqlite && !output_given) tool_usage_error(tool, "--format sqlite writes a file: name it with -o FILE");
    if (sqlite && sqlite_options.output == "-")
        tool_usage_error(tool, "-o -: an SQLite database is a file, it cannot be standard output");
    if (!sqlite && output_given && sqlite_options.output != "-")
        tool_usage_error(tool, "-o FILE is for --format sqlite: CSV and JSON go to standard output");
    const named_database named = database_arguments(argc, argv, first, USAGE_TEXT);
    if (sqlite) pc_exit(export_sqlite(named, sqlite_options));
    const bool storage_order = sqlite_options.storage_order;
    const bool json = format == FORMAT_JSON;
    const int file = named.file;
    // A terminal is shown no byte of a value that it would take as a control: those are escaped,
    // and it is shown the text, as UTF-8, in whatever encoding a file would have it.
    const bool to_terminal = pc_stream_is_console(PC_STDOUT);
    csv_encoder_ptr encoder;
    if (dialect.encoding != CSV_UTF8 && !to_terminal && !(encoder = csv_open_encoder(dialect.encoding, error))) {
        pc_printf(PC_STDERR, "dbexport: %s\n", error.c_str());
        pc_exit(1);
    }
    csv_fd = engine_messages_begin("dbexport");
    const int files[] = {file, -1};
    open_database(named.path, files);

    auto record = std::make_unique<char[]>(record_length(file));
    db_error = 0;
    std::string refused;
    const bool ok = json ? write_json(file, storage_order, record.get())
                         : write_csv(file, storage_order, record.get(), dialect, encoder.get(), to_terminal, refused);
    close_database();
    engine_messages_end();
    if (!refused.empty()) {  // what came before the record is written; the run is no success
        pc_printf(PC_STDERR, "dbexport: the record %s\n", refused.c_str());
        pc_exit(1);
    }
    if (!ok) {
        pc_stop_point();           // a write given up for a stop is the stop's end, not a failure to report
        if (write_error != EPIPE)  // a reader that has seen enough needs no message
            pc_printf(PC_STDERR, "dbexport: cannot write standard output: %s\n", std::strerror(write_error));
        pc_exit(1);
    }
    pc_exit(0);
}
