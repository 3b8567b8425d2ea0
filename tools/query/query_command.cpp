/*
 * Splits the command line at "--", reads the options before it, then the database arguments after
 * it, and only then the conditions and element names. That order is needed because names are
 * looked up in the element list of the chosen file. Whatever cannot be read goes to
 * tool_usage_error, so a returned command is complete.
 */
#include "tools/query/query_command.h"

#include <getopt.h>

#include <cstring>
#include <string_view>

#include "cli/cli.h"
#include "platform/streams.h"
#include "tools/csv/csv.h"

namespace {

// Where "--" ends the options: the first one that is not the value of an option before it.
int end_of_options(int argc, char** argv) {
    // Steps over option values, so that in "--from --" the second word is a value and not the end.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return i;
        // In a group of short options, f or b takes the next word only when it comes last and is
        // the first of the two: "-f" does, but in "-fb" the b is already the value of f.
        const bool takes_next = arg == "--format" || arg == "--from" || arg == "--to" || arg == "--by" ||
                                (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                                 std::strchr("fb", arg.back()) != nullptr && arg.find_first_of("fb") == arg.size() - 1);
        if (takes_next) ++i;
    }
    return argc;
}

}  // namespace

query_command read_query_command(int argc, char** argv, const char* program, const char* usage_text, bool takes_by) {
    query_command command;
    const int split = end_of_options(argc, argv);
    static const option query_options[] = {
        {"by", required_argument, nullptr, 'b'},  // dbreport's alone: dbfind's table begins after it
        {"format", required_argument, nullptr, 'f'}, {"from", required_argument, nullptr, 'F'},
        {"to", required_argument, nullptr, 'T'},     {nullptr, 0, nullptr, 0},
    };
    // Moving the start by one leaves out "by", so that entry must stay first in the table.
    const option* long_options = takes_by ? query_options : query_options + 1;
    bool format_given = false;
    std::string by;
    std::vector<std::pair<condition_kind, const char*>> ranges;  // --from and --to, read once the file is known
    // Passing split as the argument count keeps "--" and the database arguments out of option
    // parsing. The words left over run from first_operand up to split.
    const int first_operand = tool_options(
        split, argv, {program, usage_text}, takes_by ? "f:b:" : "f:", long_options, [&](int option, const char* value) {
            switch (option) {
            case 'f':
                if (!parse_output_format(value, command.format))
                    tool_usage_error({program, nullptr}, "--format takes table, csv or json, not " + csv_shown(value));
                format_given = true;
                break;
            case 'F': ranges.emplace_back(CONDITION_AT_LEAST, value); break;
            case 'T': ranges.emplace_back(CONDITION_AT_MOST, value); break;
            case 'b': by = value; break;
            }
        });
    // Without "--" the start is argc, which leaves no database arguments to read.
    command.database = database_arguments(argc, argv, split < argc ? split + 1 : argc, usage_text);
    const int file = command.database.file;
    std::string reason;
    // The condition is taken by reference because the parse call in the same argument list fills
    // it; a copy could be made before that call runs.
    const auto add = [&](bool parsed, condition& c) {
        if (!parsed) tool_usage_error({program, nullptr}, reason);
        command.conditions.push_back(c);
    };
    for (int i = first_operand; i < split; ++i) {
        const std::string_view word = argv[i];
        if (is_condition_text(word)) {
            condition c;
            add(parse_condition(file, word, c, reason), c);
            continue;
        }
        int element = 0;
        if (!find_query_element(file, word, element, reason)) tool_usage_error({program, nullptr}, reason);
        command.elements.push_back(element);
    }
    // Ranges follow the conditions given as words, so on a tie in plan_query the words win.
    for (const auto& [kind, text] : ranges) {
        condition c;
        add(parse_condition_of_kind(file, text, kind, c, reason), c);
    }
    if (!by.empty() && !find_query_element(file, by, command.by, reason)) tool_usage_error({program, nullptr}, reason);
    // Applies only when no format was asked for, so a table can still be sent to a file or pipe.
    if (!format_given) command.format = pc_stream_is_console(PC_STDOUT) ? FORMAT_TABLE : FORMAT_CSV;
    return command;
}
