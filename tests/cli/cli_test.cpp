// The [NAME [PATH]] arguments of the tools: the database file they name, with ASSETS for none and
// "all" only where a tool takes it, the PATH as a prefix, and the command lines refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

constexpr const char* USAGE = "Usage: tool [NAME [PATH]]\n";

// argv as a program is given it: the program name first.
struct command_line {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit command_line(std::vector<std::string> arguments) : words(std::move(arguments)) {
        words.insert(words.begin(), "tool");
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

// A directory named without its closing "/".
struct scratch_directory {
    std::string path;
    scratch_directory() {
        path = (std::filesystem::temp_directory_path() / "cli_test-XXXXXX").string();
        if (mkdtemp(path.data()) == nullptr) path.clear();
    }
    ~scratch_directory() { std::filesystem::remove(path); }
};

TEST(database_arguments, name_and_path_as_given) {
    const scratch_directory dir;
    ASSERT_FALSE(dir.path.empty());
    struct named_case {
        std::vector<std::string> arguments;
        int first;
        bool all_taken;
        int file;
        std::string path;
    };
    const std::vector<named_case> cases = {
        {{}, 1, false, 0, ""},
        {{"assets"}, 1, false, 0, ""},
        {{"Assets", "data_"}, 1, false, 0, "data_"},
        {{"ASSETS", dir.path}, 1, false, 0, dir.path + "/"},
        {{"ASSETS", dir.path + "/"}, 1, false, 0, dir.path + "/"},
        // After the tool's own arguments (an input file, say).
        {{"rows.csv"}, 2, false, 0, ""},
        {{"rows.csv", "assets", "data_"}, 2, false, 0, "data_"},
        {{"all", "data_"}, 1, true, EVERY_DATABASE_FILE, "data_"},
        {{"assets"}, 1, true, 0, ""},
    };
    for (const named_case& c : cases) {
        command_line line(c.arguments);
        const named_database named = database_arguments(line.argc(), line.argv.data(), c.first, USAGE, c.all_taken);
        EXPECT_EQ(named.file, c.file) << testing::PrintToString(c.arguments);
        EXPECT_EQ(named.path, c.path) << testing::PrintToString(c.arguments);
    }
}

TEST(database_arguments, a_refused_command_line_ends_with_status_2) {
    struct refused_case {
        std::vector<std::string> arguments;
        int first;
        bool all_taken;
        std::string message;  // on standard error, a DOS text stream
    };
    const std::vector<refused_case> cases = {
        {{"assets", "data_", "more"}, 1, false, "^Usage: tool \\[NAME \\[PATH\\]\\]\r\n$"},
        {{"rows.csv", "assets", "data_", "more"}, 2, false, "^Usage: tool"},
        {{"nope"}, 1, false, "^\r\nNo such file as NOPE\r\n$"},
        {{"all"}, 1, false, "^\r\nNo such file as ALL\r\n$"},
        // "all" is taken only as it is written.
        {{"ALL"}, 1, true, "^\r\nNo such file as ALL\r\n$"},
    };
    for (const refused_case& c : cases) {
        command_line line(c.arguments);
        EXPECT_EXIT(database_arguments(line.argc(), line.argv.data(), c.first, USAGE, c.all_taken),
                    testing::ExitedWithCode(2), c.message)
            << testing::PrintToString(c.arguments);
    }
}

}  // namespace
