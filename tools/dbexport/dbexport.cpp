// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back.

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

namespace {

constexpr const char* usage_text = "Usage: dbexport [OPTION]... [NAME [PATH]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
                                   "standard output: a header line of element names, then one line per record in\n"
                                   "the order of the primary key.\n"
                                   "  --storage-order    in the order the records are stored\n"
                                   "  --separator CHAR   fields separated by CHAR (tab for a tab), not by commas\n"
                                   "  --encoding NAME    utf-8 (the default), windows-1252, iso-8859-1, utf-16le or\n"
                                   "                     utf-16be (with its byte order mark)\n"
                                   "  --dates FORM       ddmmyy (as stored, the default), dd/mm/yyyy or iso\n"
                                   "  --decimal-comma    amounts as 1.234,56\n"
                                   "  PATH               put in front of the file names (a directory ends with /)\n";

constexpr size_t flush_size = 1 << 16;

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

[[noreturn]] void usage_error(const std::string& message) {
    pc_printf(PC_STDERR, "dbexport: %s\n", message.c_str());
    pc_put(PC_STDERR, usage_text);
    pc_exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "dbexport", usage_text);
    show_db_messages_on_message_line();
    bool storage_order = false;
    csv_dialect dialect;
    std::vector<option> options = {{"storage-order", no_argument, nullptr, 'o'}};
    csv_add_dialect_options(options, true);
    options.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    std::string error;
    for (int o; (o = getopt_long(argc, argv, ":", options.data(), nullptr)) != -1;) {
        if (o == 'o')
            storage_order = true;
        else if (o == '?' || o == ':')
            usage_error(option_error(o, argv));
        else if (!csv_dialect_option(dialect, o, optarg, error))
            usage_error(error);
    }
    const named_database named = database_arguments(argc, argv, optind, usage_text);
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

    std::string out(to_terminal ? std::string_view() : csv_byte_order_mark(dialect.encoding));
    csv_append_header(out, file, dialect, encoder.get());

    auto record = std::make_unique<char[]>(record_length(file));
    bool ok = true;
    db_error = 0;
    int found = storage_order ? read_stored_record(file, record.get()) : first_record(file, 1, record.get());
    std::string line, reason;
    while (found == 0 && ok) {
        if (!to_terminal) {
            ok = csv_append_record(out, file, record.get(), dialect, encoder.get(), reason);
        } else {
            line.clear();
            csv_append_record(line, file, record.get(), dialect, nullptr, reason);
            line.resize(line.size() - 2);
            out.append(csv_shown(line)).append("\r\n");
        }
        if (ok && out.size() >= flush_size) ok = write_out(out);
        found = storage_order ? read_stored_record(file, record.get()) : next_record(file, 1, record.get());
    }
    if (!reason.empty()) {
        // What came before the record is written; the run is no success.
        write_out(out);
        close_database();
        engine_messages_end();
        const int key = file_element_lists[file][0];
        std::string_view value(record.get() + element_offset(key, file_element_lists[file]), element_width(key));
        pc_printf(PC_STDERR, "dbexport: the record %s %s: %s\n", element_name(key),
                  csv_shown(value.substr(0, value.find_last_not_of(' ') + 1)).c_str(), reason.c_str());
        pc_exit(1);
    }
    ok = ok && write_out(out);
    close_database();
    engine_messages_end();
    if (!ok) {
        pc_stop_point();           // a write given up for a stop is the stop's end, not a failure to report
        if (write_error != EPIPE)  // a reader that has seen enough needs no message
            pc_printf(PC_STDERR, "dbexport: cannot write standard output: %s\n", std::strerror(write_error));
        pc_exit(1);
    }
    pc_exit(0);
}
