// In a file of its own, so that only the programs that name database files link the dictionary.

#include <cstring>

#include "cli/cli.h"
#include "dict/dictionary.h"
#include "platform/streams.h"

named_database database_arguments(int argc, char** argv, int first, const char* usage_text, bool all_taken) {
    if (argc - first > 2) {
        pc_put(PC_STDERR, usage_text);
        pc_exit(2);
    }
    const char* name = first < argc ? argv[first] : "ASSETS";
    named_database named{EVERY_DATABASE_FILE, path_prefix(first + 1 < argc ? argv[first + 1] : "")};
    if (all_taken && std::strcmp(name, "all") == 0) return named;
    named.file = find_file_number(name);
    if (named.file < 0) {
        pc_put(PC_STDERR, "\n");
        pc_exit(2);
    }
    return named;
}
