// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back; or as an SQLite database file (sqlite_export.h).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <getopt.h>
#include <unistd.h>

#include "db/database.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/engine_messages.h"
#include "tools/dbexport/sqlite_export.h"

namespace {

constexpr const char* usage_text = "Usage: dbexport [OPTION]... [NAME [PATH]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
                                   "standard output: a header line of element names, then one line per record in\n"
                                   "the order of the primary key.\n"
                                   "  --storage-order    in the order the records are stored\n"
                                   "  --format csv       CSV on standard output (the default)\n"
                                   "  --format sqlite    a table with the database's indexes in an SQLite file\n"
                                   "  -o, --output FILE  the file that --format sqlite writes\n"
                                   "  --force            replace FILE when it is there already\n"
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
    pc_put(PC_STDERR, "dbexport: " + message + "\n");
    pc_put(PC_STDERR, usage_text);
    pc_exit(2);
}

struct export_options {
    bool sqlite = false;
    sqlite_export_options sqlite_options;  // its storage order serves CSV too
};

export_options read_options(int argc, char** argv) {
    const option options[] = {
        {"format", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'F'},
        {"storage-order", no_argument, nullptr, 's'},
        {nullptr, 0, nullptr, 0},
    };
    export_options o;
    bool output_given = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:", options, nullptr)) != -1;) {
        if (c == 'f') {
            o.sqlite = std::strcmp(optarg, "sqlite") == 0;
            if (!o.sqlite && std::strcmp(optarg, "csv") != 0)
                usage_error("unknown format " + csv_shown(optarg) + " (csv or sqlite)");
        } else if (c == 'o') {
            o.sqlite_options.output = optarg;
            output_given = true;
        } else if (c == 'F') {
            o.sqlite_options.force = true;
        } else if (c == 's') {
            o.sqlite_options.storage_order = true;
        } else {
            usage_error(option_error(c, argv));
        }
    }
    const std::string& output = o.sqlite_options.output;
    if (o.sqlite && !sqlite_export_built) {
        pc_put(PC_STDERR, "dbexport: this dbexport was built without the SQLite library: no --format sqlite\n");
        pc_exit(2);
    }
    if (o.sqlite && !output_given) usage_error("--format sqlite writes a file: name it with -o FILE");
    if (o.sqlite && output == "-") usage_error("-o -: an SQLite database is a file, it cannot be standard output");
    if (!o.sqlite && output_given && output != "-")
        usage_error("-o FILE is for --format sqlite: CSV goes to standard output");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "dbexport", usage_text);
    show_db_messages_on_message_line();
    const export_options options = read_options(argc, argv);
    const named_database named = database_arguments(argc, argv, optind, usage_text);
    if constexpr (sqlite_export_built)
        if (options.sqlite) pc_exit(export_sqlite(named, options.sqlite_options));
    const bool storage_order = options.sqlite_options.storage_order;
    const int file = named.file;
    // A terminal is shown no byte of a value that it would take as a control: those are escaped.
    const bool to_terminal = pc_stream_is_console(PC_STDOUT);
    csv_fd = engine_messages_begin("dbexport");
    const int files[] = {file, -1};
    open_database(named.path, files);

    const int16_t* elements = file_element_lists[file];
    std::string out;
    for (const int16_t* e = elements; *e; ++e) {
        if (e != elements) out.push_back(',');
        out.append(element_name(*e));
    }
    out.append("\r\n");

    auto record = std::make_unique<char[]>(record_length(file));
    bool ok = true;
    db_error = 0;
    int found = storage_order ? read_stored_record(file, record.get()) : first_record(file, 1, record.get());
    std::string line;
    while (found == 0 && ok) {
        line.clear();
        for (const int16_t* e = elements; *e; ++e) {
            if (e != elements) line.push_back(',');
            csv_append_value(line, *e, record.get() + element_offset(*e, elements));
        }
        out.append(to_terminal ? csv_shown(line) : line).append("\r\n");
        if (out.size() >= flush_size) ok = write_out(out);
        found = storage_order ? read_stored_record(file, record.get()) : next_record(file, 1, record.get());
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
