// dbexport: the records of a database file as CSV on standard output, in key order or in storage
// order, in the form that dbimport reads back.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "db/database.h"
#include "platform/streams.h"
#include "tools/cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"

namespace {

constexpr const char* usage_text =
    "Usage: dbexport [--storage-order] [NAME [PATH]]\n"
    "Writes the records of the database file NAME (default ASSETS) as CSV on\n"
    "standard output: a header line of element names, then one line per record in\n"
    "the order of the primary key.\n"
    "  --storage-order  in the order the records are stored\n"
    "  PATH             put in front of the file names (a directory ends with /)\n";

constexpr size_t flush_size = 1 << 16;

// The CSV goes out as bytes: its line ends are CR LF already, and a line break inside a value
// must reach the file unchanged, so the DOS text stream is not used for it.
int write_error = 0;          // errno of the first failed write
std::FILE* csv_out = stdout;

// Redirected, standard output holds nothing but the CSV: the engine's own messages (a missing
// index file, the message line of a fatal end) go to standard error, where the user sees them,
// instead of into the file. On the console they show where they always do.
void keep_standard_output_for_the_csv()
{
    if (pc_stream_is_console(PC_STDOUT))
        return;
    const int fd = dup(STDOUT_FILENO);
    std::FILE* csv = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!csv || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        pc_printf(PC_STDERR, "dbexport: cannot keep standard output for the CSV: %s\n", std::strerror(errno));
        pc_exit(2);
    }
    csv_out = csv;
}

bool write_out(std::string& out)
{
    bool ok = std::fwrite(out.data(), 1, out.size(), csv_out) == out.size() && std::fflush(csv_out) == 0;
    if (!ok)
        write_error = errno;
    out.clear();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    handle_standard_options(argc, argv, "dbexport", usage_text);
    int arg = 1;
    bool storage_order = arg < argc && std::strcmp(argv[arg], "--storage-order") == 0;
    if (storage_order)
        ++arg;
    if (argc - arg > 2) {
        pc_put(PC_STDERR, usage_text);
        pc_exit(2);
    }
    const int file = find_file_number(arg < argc ? argv[arg] : "ASSETS");
    if (file < 0) {
        pc_put(PC_STDERR, "\n");
        pc_exit(2);
    }
    keep_standard_output_for_the_csv();
    const int files[] = {file, -1};
    open_database(path_prefix(arg + 1 < argc ? argv[arg + 1] : ""), files);

    const int16_t* elements = file_element_lists[file];
    std::string out;
    for (const int16_t* e = elements; *e; ++e) {
        if (e != elements)
            out.push_back(',');
        out.append(element_names[*e - 1]);
    }
    out.append("\r\n");

    auto record = std::make_unique<char[]>(record_length(file));
    bool ok = true;
    db_error = 0;
    int found = storage_order ? read_stored_record(file, record.get()) : first_record(file, 1, record.get());
    while (found == 0 && ok) {
        for (const int16_t* e = elements; *e; ++e) {
            if (e != elements)
                out.push_back(',');
            csv_append_value(out, *e, record.get() + element_offset(*e, elements));
        }
        out.append("\r\n");
        if (out.size() >= flush_size)
            ok = write_out(out);
        found = storage_order ? read_stored_record(file, record.get()) : next_record(file, 1, record.get());
    }
    ok = ok && write_out(out);
    close_database();
    if (!ok) {
        if (write_error != EPIPE)  // a reader that has seen enough needs no message
            pc_printf(PC_STDERR, "dbexport: cannot write standard output: %s\n", std::strerror(write_error));
        pc_exit(1);
    }
    pc_exit(0);
}
