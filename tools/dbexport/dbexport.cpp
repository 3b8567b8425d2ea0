// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "db/database.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/engine_messages.h"

namespace {

constexpr const char* usage_text = "Usage: dbexport [--storage-order] [NAME [PATH]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
                                   "standard output: a header line of element names, then one line per record in\n"
                                   "the order of the primary key.\n"
                                   "  --storage-order  in the order the records are stored\n"
                                   "  PATH             put in front of the file names (a directory ends with /)\n";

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

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "dbexport", usage_text);
    show_db_messages_on_message_line();
    int arg = 1;
    bool storage_order = arg < argc && std::strcmp(argv[arg], "--storage-order") == 0;
    if (storage_order) ++arg;
    const named_database named = database_arguments(argc, argv, arg, usage_text);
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

    bool ok = true;
    std::string line;
    // The walks read the records a batch at a time, many side by side, and hand each out where it
    // lies. A failed write ends the export: the walk then runs out with nothing more to do.
    const auto put = [&](const char* record) {
        if (!ok) return;
        line.clear();
        for (const int16_t* e = elements; *e; ++e) {
            if (e != elements) line.push_back(',');
            csv_append_value(line, *e, record + element_offset(*e, elements));
        }
        out.append(to_terminal ? csv_shown(line) : line).append("\r\n");
        if (out.size() >= flush_size) ok = write_out(out);
    };
    db_error = 0;
    if (storage_order) {
        for_each_stored_record(file, put);
    } else {
        auto record = std::make_unique<char[]>(record_length(file));
        if (first_record(file, 1, record.get()) == 0) {
            put(record.get());
            for_each_next_record(file, 1, put);
        }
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
