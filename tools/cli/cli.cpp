#include "tools/cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void handle_standard_options(int argc, char** argv, const char* program, const char* usage_text)
{
    if (argc != 2)
        return;
    // Plain Linux text on purpose: the program has not started, so no DOS stream is involved yet.
    if (std::strcmp(argv[1], "--help") == 0)
        std::fputs(usage_text, stdout);
    else if (std::strcmp(argv[1], "--version") == 0)
        std::printf("%s %s\n", program, SUITE_VERSION);
    else
        return;
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}
