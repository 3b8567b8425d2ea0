#pragma once
// The command line that dbfind and dbreport share:
//     PROGRAM [OPTIONS] [CONDITION | ELEMENT]... [-- [NAME [PATH]]]
// getopt_long options anywhere before "--": -f/--format, --from, --to, -h/--help, --version, and
// -b/--by where the program takes it. A word with = ^ < > or : is a condition, any other an
// element. After "--", the database file NAME (ASSETS by default) and PATH, as the other tools
// take them. A usage error ends the program with status 2 after a one-line message.

#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/query/query.h"
#include "tools/query/query_output.h"

struct query_command {
    named_database database;
    std::vector<condition> conditions;
    std::vector<int> elements;  // the elements named, in order
    output_format format = FORMAT_TABLE;
    int by = 0;  // the element to group by, 0 for none
};

query_command read_query_command(int argc, char** argv, const char* program, const char* usage_text, bool takes_by);
