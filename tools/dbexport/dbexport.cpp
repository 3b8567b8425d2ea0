// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back; or as JSON lines.

#include <getopt.h>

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
#include "tools/csv/json.h"

namespace {

constexpr const char* usage_text = "Usage: dbexport [--storage-order] [--format csv|json] [NAME [PATH]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
                                   "standard output: a header line of element names, then one line per record in\n"
                                   "the order of the primary key.\n"
                                   "  --storage-order  in the order the records are stored\n"
                                   "  --format json    JSON lines instead: an object per record, element names as\n"
                                   "                   keys, values in UTF-8 without trailing blanks\n"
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

[[noreturn]] void usage_error(const std::string& message) {
    pc_put_formed(PC_STDERR, "dbexport: " + message + "\n");
    pc_put_formed(PC_STDERR, usage_text);
    pc_exit(2);
}

// The records as JSON lines, every element of each, through the batched walks.
bool write_json(int file, bool storage_order, char* record) {
    const int16_t* elements = file_element_lists[file];
    std::string out;
    bool ok = true;
    const auto each = [&](const char* walked) {
        pc_stop_point();  // between two records, as a read one at a time would stop
        if (!ok) return;
        json_append_record(out, elements, elements, walked);
        if (out.size() >= flush_size) ok = write_out(out);
    };
    if (storage_order) {
        for_each_stored_record(file, each);
    } else if (first_record(file, 1, record) == 0) {
        each(record);
        for_each_next_record(file, 1, each);
    }
    return ok && write_out(out);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    use_tool_line_ends();
    handle_standard_options(argc, argv, "dbexport", usage_text);
    show_db_messages_on_message_line();
    bool storage_order = false, json = false;
    static const option long_options[] = {{"storage-order", no_argument, nullptr, 's'},
                                          {"format", required_argument, nullptr, 'f'},
                                          {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, ":", long_options, nullptr)) != -1;) {
        if (option == 's')
            storage_order = true;
        else if (option == 'f' && (std::strcmp(optarg, "csv") == 0 || std::strcmp(optarg, "json") == 0))
            json = std::strcmp(optarg, "json") == 0;
        else
            usage_error(option == 'f' ? "--format takes csv or json, not " + escaped_bytes(optarg)
                                      : option_error(option, argv));
    }
    const named_database named = database_arguments(argc, argv, optind, usage_text);
    const int file = named.file;
    // A terminal is shown no byte of a value that it would take as a control: those are escaped.
    const bool to_terminal = pc_stream_is_console(PC_STDOUT);
    csv_fd = engine_messages_begin("dbexport");
    const int files[] = {file, -1};
    open_database(named.path, files);

    auto record = std::make_unique<char[]>(record_length(file));
    bool ok = true;
    db_error = 0;
    if (json) {
        ok = write_json(file, storage_order, record.get());
    } else {
        const int16_t* elements = file_element_lists[file];
        std::string out;
        csv_append_header(out, elements);
        int found = storage_order ? read_stored_record(file, record.get()) : first_record(file, 1, record.get());
        while (found == 0 && ok) {
            csv_append_row(out, elements, elements, record.get(), to_terminal);
            if (out.size() >= flush_size) ok = write_out(out);
            found = storage_order ? read_stored_record(file, record.get()) : next_record(file, 1, record.get());
        }
        ok = ok && write_out(out);
    }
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
