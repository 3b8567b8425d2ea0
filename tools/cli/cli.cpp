#include "tools/cli/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

std::string path_prefix(std::string_view argument)
{
    std::string prefix(argument);
    std::error_code ignored;
    if (!prefix.empty() && prefix.back() != '/' && std::filesystem::is_directory(prefix, ignored))
        prefix += '/';
    return prefix;
}

std::string escaped_bytes(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string option_error(int result, char** argv)
{
    // A long option is named as it was written; a short one by its letter, which may have come
    // in a cluster ("-ex").
    const std::string_view written = argv[optind - 1];
    std::string name = written.starts_with("--") ? std::string(written.substr(0, written.find('=')))
                                                 : std::string("-") + static_cast<char>(optopt);
    return result == ':' ? name + " needs a value" : "unknown option " + escaped_bytes(name);
}
