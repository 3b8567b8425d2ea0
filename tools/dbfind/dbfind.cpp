// dbfind: the records of a database file that meet every condition given, as a table, CSV or
// JSON lines on standard output; status 1 when none does.

#include <vector>

#include "db/database.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/json.h"
#include "tools/query/query_command.h"

namespace {

// Turns the command line into a list of elements and a set of conditions, opens the one database
// file they concern, and walks its records with a callback that formats each match. The element
// list is settled before the walk, because the header and every row must agree on it. CSV and JSON
// rows are appended to a shared output buffer and then announced with output_written, while table
// rows go through the table functions.
constexpr const char* USAGE_TEXT = "Usage: dbfind [OPTIONS] [CONDITION | ELEMENT]... [-- [NAME [PATH]]]\n"
                                   "Writes the records of the database file NAME (default ASSETS) that meet every\n"
                                   "CONDITION, with the ELEMENTs named (default: all that a table line holds).\n"
                                   "  ELEMENT=VALUE  equal (also ELEMENT:VALUE)  ELEMENT^=PREFIX  begins with\n"
                                   "  ELEMENT>=FROM  at or after FROM            ELEMENT<=TO      at or before TO\n"
                                   "  --from ELEMENT=FROM, --to ELEMENT=TO       the same, without < > for shells\n"
                                   "  -f, --format table|csv|json  (default: a table on a terminal, else CSV)\n"
                                   "Element names in any case. Dates as DDMMYY or DD/MM/YY (years 00-49 are 20xx,\n"
                                   "50-99 19xx) compare as dates, amounts (12.50) as numbers, text byte by byte.\n"
                                   "Exit status: 0 records found, 1 none, 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    show_db_messages_on_message_line();
    const query_command command = read_query_command(argc, argv, "dbfind", USAGE_TEXT, false);
    output_begin("dbfind");
    const int file = command.database.file;
    // A list of element numbers ended by 0, which is why the loop below stops at the first zero.
    const int16_t* record_list = file_element_lists[static_cast<size_t>(file)];
    std::vector<int> elements = command.elements;
    if (elements.empty())
        for (const int16_t* e = record_list; *e; ++e) elements.push_back(*e);
    if (command.format == FORMAT_TABLE) elements = table_columns(elements);
    // Copied only after table_columns has had its say, and ended by 0 like record_list, since the
    // CSV and JSON functions get a bare pointer and no count.
    std::vector<int16_t> columns(elements.begin(), elements.end());
    columns.push_back(0);

    // The -1 ends the list of files to open.
    const int files[] = {file, -1};
    open_database(command.database.path, files);
    long found = 0;
    std::string& out = output_buffer();
    std::string unused_reason;  // UTF-8 has every character: no line is refused
    const auto write = [&](const char* record) {
        pc_stop_point();
        // The header waits for the first match, when found goes from 0 to 1, so a search without
        // matches writes none. JSON has no header.
        if (found++ == 0) {
            if (command.format == FORMAT_TABLE) table_begin(table_header(elements));
            if (command.format == FORMAT_CSV) csv_append_header(out, columns.data());
        }
        switch (command.format) {
        // Returns rather than breaks: nothing was appended to out here, so output_written is
        // skipped.
        case FORMAT_TABLE: table_line(table_record_line(elements, record_list, record)); return;
        case FORMAT_CSV:
            if (output_to_terminal())
                csv_append_shown_record(out, columns.data(), record_list, record);
            else
                csv_append_record(out, columns.data(), record_list, record, {}, nullptr, unused_reason);
            break;
        case FORMAT_JSON: json_append_record(out, columns.data(), record_list, record); break;
        }
        output_written();
    };
    query_walk(file, command.conditions, plan_query(file, command.conditions), write);
    // found counts matches, so 0 gives status 1 and 5 gives status 0.
    output_end(found == 0 ? 1 : 0);
}
