// What every program of the suite does as a Linux program: --help and --version, each only as the
// one and only argument, and cmake --install putting the programs and their man pages in place.

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

using e2e::run_program;

constexpr const char* PROGRAMS[] = {"dblist",  "dbindex", "hobravin", "lptswap",  "dbentry", "dbimport", "dbexport",
                                    "dbcheck", "dbbatch", "menucfg",  "assetgen", "dbfind",  "dbreport"};

// The four programs of the suite end their lines with CR LF, as all their other output does; the
// tools are Linux programs and end them with LF.
bool is_suite_program(std::string_view program) {
    return program == "dblist" || program == "dbindex" || program == "hobravin" || program == "lptswap";
}

// Every line of the text ends as the program's lines do.
bool lines_end_as_the_program_writes_them(std::string_view program, std::string_view text) {
    const std::string_view end = is_suite_program(program) ? "\r\n" : "\n";
    if (!text.ends_with(end)) return false;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        if ((at > 0 && text[at - 1] == '\r') != is_suite_program(program)) return false;
    return true;
}

TEST(conventions, every_program_answers_help_and_version) {
    e2e::temp_dir dir, bios;
    // lptswap would swap the ports of this BIOS data area, were it to take the options as a run.
    e2e::write_file(bios.path / "bios", std::string("\0\0\0\0\0\0\0\0\x78\x03\x78\x02", 12) + std::string(244, '\0'));
    const std::vector<std::string> env = {"PC_BIOS_DATA=" + (bios.path / "bios").string()};
    for (const char* program : PROGRAMS) {
        SCOPED_TRACE(program);
        auto help = run_program(dir.path, {program, "--help"}, env);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + program)) << help.out;
        EXPECT_TRUE(lines_end_as_the_program_writes_them(program, help.out)) << help.out;
        EXPECT_EQ(help.err, "");
        auto version = run_program(dir.path, {program, "--version"}, env);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out,
                  std::string(program) + " " + SUITE_VERSION + (is_suite_program(program) ? "\r\n" : "\n"));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a file was made";
    }
    EXPECT_EQ(e2e::read_file(bios.path / "bios").substr(8, 4), "\x78\x03\x78\x02") << "the ports were swapped";
}

// The lines of --help longer than an 80-column terminal shows whole.
std::vector<std::string> help_lines_too_wide(const char* program) {
    e2e::temp_dir dir;
    const std::string out = run_program(dir.path, {program, "--help"}).out;
    std::vector<std::string> wide;
    for (size_t start = 0, end; start < out.size(); start = end + 1) {
        end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const size_t shown = end - start - (end > start && out[end - 1] == '\r');
        if (shown > 79) wide.push_back(out.substr(start, shown));
    }
    return wide;
}

TEST(conventions, help_fits_an_80_column_terminal) {
    for (const char* program : PROGRAMS) EXPECT_EQ(help_lines_too_wide(program), std::vector<std::string>{}) << program;
}

// Anything but the two exact words, or either with another argument, means what it always meant:
// here a name that is not a database file, answered as any other such name. (A tool with options
// of its own answers such words as options it does not know.)
TEST(conventions, other_arguments_behave_as_before) {
    e2e::temp_dir dir;
    const std::vector<std::vector<std::string>> command_lines = {
        {"dblist", "--helpx"}, {"dblist", "--help", "DESC"}, {"dbindex", "--version", "data/"}, {"dbindex", "--HELP"},
        {"dbindex", "-h"},
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto as_given = run_program(dir.path, args);
        std::vector<std::string> unknown = args;
        unknown[1] = "zzzzzz";
        auto as_unknown = run_program(dir.path, unknown);
        std::string name = args[1];
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(as_given.err.find("No such file as " + name), std::string::npos) << as_given.err;
        EXPECT_EQ(as_given.status, as_unknown.status);
        EXPECT_EQ(as_given.out, as_unknown.out);
    }
}

// The Linux tools read their options with getopt_long: anywhere on the line, "--" ends them, help
// and version wherever they stand, a bad option named with status 2. db/ holds a database of 3
// records; each line runs in the directory holding db/.
TEST(conventions, tools_take_options_anywhere_and_name_bad_ones) {
    e2e::temp_dir dir;
    std::filesystem::create_directory(dir.path / "db");
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "3", "db"}).status, 0);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "all", "db/"}).status, 0);
    const std::string version = std::string(" ") + SUITE_VERSION + "\n";
    struct option_case {
        std::vector<std::string> args;
        std::string input;
        int status;
        bool on_err;       // the text is on standard error, and standard output is empty
        std::string text;  // the start of the stream's text
    };
    const option_case cases[] = {
        {{"dbcheck", "ASSETS", "db", "-h"}, "", 0, false, "Usage: dbcheck [NAME"},
        {{"dbcheck", "ASSETS", "--help", "db"}, "", 0, false, "Usage: dbcheck [NAME"},
        {{"dbcheck", "ASSETS", "db", "--version"}, "", 0, false, "dbcheck" + version},
        {{"dbcheck", "--", "--help"}, "", 2, true, "\nNo such file as --HELP\n"},
        {{"dbcheck", "ASSETS", "-x"}, "", 2, true, "dbcheck: unknown option -x\nUsage: dbcheck"},
        {{"dbcheck", "--xyz", "ASSETS"}, "", 2, true, "dbcheck: unknown option --xyz\nUsage: dbcheck"},
        {{"dbentry", "ASSETS", "db", "-h"}, "", 0, false, "Usage: dbentry [NAME"},
        {{"dbentry", "ASSETS", "--help"}, "", 0, false, "Usage: dbentry [NAME"},
        {{"dbentry", "ASSETS", "db", "--version"}, "", 0, false, "dbentry" + version},
        {{"dbentry", "--", "-h"}, "", 2, true, "\nNo such file as -H\n"},
        {{"dbentry", "ASSETS", "-q"}, "", 2, true, "dbentry: unknown option -q\nUsage: dbentry"},
        {{"dbentry", "--verbose"}, "", 2, true, "dbentry: unknown option --verbose\nUsage: dbentry"},
        // Without -e the bad line is passed over and the run ends with status 2.
        {{"dbbatch", "db/", "-e"}, "frobnicate\nfirst 1\n", 1, true, "error 1: not a command: frobnicate\n"},
        {{"dbbatch", "db/", "--stop-on-error"}, "frobnicate\n", 1, true, "error 1: not a command"},
        {{"dbbatch", "db/", "-h"}, "", 0, false, "Usage: dbbatch [-e]"},
        {{"dbbatch", "db/", "--version"}, "", 0, false, "dbbatch" + version},
        {{"dbbatch", "--", "-e"}, "first 1\n", 1, true, "\nCannot open data file -eASSETS.dat\n"},
        {{"dbbatch", "db/", "-ex"}, "", 2, true, "dbbatch: unknown option -x\nUsage: dbbatch"},
        {{"dbbatch", "--stop", "db/"}, "", 0, false, ""},  // an abbreviation of --stop-on-error, on no input
        {{"dbbatch", "--stop-at=3"}, "", 2, true, "dbbatch: unknown option --stop-at\nUsage: dbbatch"},
        {{"assetgen", "gen/", "-n", "2"}, "", 0, false, "\nWrote 2 records to gen/ASSETS.dat"},
        {{"assetgen", "gen/", "--help"}, "", 0, false, "Usage: assetgen [-n RECORDS]"},
        {{"assetgen", "-h", "gen/"}, "", 0, false, "Usage: assetgen [-n RECORDS]"},
        {{"assetgen", "--version", "-n", "2"}, "", 0, false, "assetgen" + version},
        {{"assetgen", "-n", "2", "--", "-f"}, "", 0, false, "\nWrote 2 records to -fASSETS.dat"},
        {{"assetgen", "gen/", "-z"}, "", 2, true, "assetgen: unknown option -z\nUsage: assetgen"},
        {{"assetgen", "--forced"}, "", 2, true, "assetgen: unknown option --forced\nUsage: assetgen"},
        {{"assetgen", "gen/", "-n"}, "", 2, true, "assetgen: -n needs a value\nUsage: assetgen"},
        {{"menucfg", "dump", "menu.cfg", "-h"}, "", 0, false, "Usage: menucfg make"},
        {{"menucfg", "dump", "--help"}, "", 0, false, "Usage: menucfg make"},
        {{"menucfg", "dump", "menu.cfg", "--version"}, "", 0, false, "menucfg" + version},
        {{"menucfg", "dump", "--", "-h"}, "", 1, true, "menucfg: cannot open -h\n"},
        {{"menucfg", "-v", "dump", "menu.cfg"}, "", 2, true, "menucfg: unknown option -v\nUsage: menucfg"},
        {{"menucfg", "dump", "--text"}, "", 2, true, "menucfg: unknown option --text\nUsage: menucfg"},
        {{"dbimport", "in.csv", "-h"}, "", 0, false, "Usage: dbimport [OPTION]"},
        {{"dbimport", "in.csv", "ASSETS", "--version"}, "", 0, false, "dbimport" + version},
        {{"dbimport", "in.csv", "--bogus"}, "", 2, true, "dbimport: unknown option --bogus\nUsage: dbimport"},
        {{"dbimport", "in.csv", "--separator"}, "", 2, true, "dbimport: --separator needs a value\nUsage: dbimport"},
        {{"dbexport", "ASSETS", "db", "-h"}, "", 0, false, "Usage: dbexport [OPTION]"},
        {{"dbexport", "ASSETS", "--version", "db"}, "", 0, false, "dbexport" + version},
        {{"dbexport", "--", "-h"}, "", 2, true, "\nNo such file as -H\n"},
        {{"dbexport", "-q", "ASSETS"}, "", 2, true, "dbexport: unknown option -q\nUsage: dbexport"},
        {{"dbexport", "ASSETS", "db", "--format"}, "", 2, true, "dbexport: --format needs a value\nUsage: dbexport"},
        {{"dbfind", "type=PC", "-h"}, "", 0, false, "Usage: dbfind [OPTIONS]"},
        {{"dbfind", "type=PC", "--version"}, "", 0, false, "dbfind" + version},
        {{"dbfind", "--", "-h"}, "", 2, true, "\nNo such file as -H\n"},
        {{"dbreport", "--help", "--by", "type"}, "", 0, false, "Usage: dbreport"},
        {{"dbreport", "-z"}, "", 2, true, "dbreport: unknown option -z\nUsage: dbreport"},
    };
    for (const option_case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::filesystem::create_directory(dir.path / "gen");
        const auto r = run_program(dir.path, c.args, {}, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE((c.on_err ? r.err : r.out).starts_with(c.text)) << testing::PrintToString(c.on_err ? r.err : r.out);
        if (c.on_err) {
            EXPECT_EQ(r.out, "");
        }
        std::filesystem::remove_all(dir.path / "gen");
    }
}

// The install tree: every program with its man page and its bash completion, the menu's help
// file, the demo's sources and the documents.
TEST(conventions, cmake_install_puts_every_file_under_the_prefix) {
    e2e::temp_dir prefix;
    const std::string command = "cmake --install '" SUITE_BUILD_DIR "' --prefix '" + prefix.path.string() + "' > '" +
                                (prefix.path / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << e2e::read_file(prefix.path / "install.log");
    for (const char* program : PROGRAMS) {
        SCOPED_TRACE(program);
        const auto installed = prefix.path / "bin" / program;
        EXPECT_TRUE(std::filesystem::exists(installed));
        EXPECT_NE(std::filesystem::status(installed).permissions() & std::filesystem::perms::owner_exec,
                  std::filesystem::perms::none);
        const std::string page = e2e::read_file(prefix.path / "share/man/man1" / (std::string(program) + ".1"));
        EXPECT_TRUE(page.starts_with(".TH ")) << "no man page";
        const std::string completion =
            e2e::read_file(prefix.path / "share/bash-completion/completions" / std::string(program));
        EXPECT_NE(completion.find("    [" + std::string(program) + "]='"), std::string::npos) << "no completion";
        EXPECT_NE(completion.find("_suite_elements=(ASSET_KEY DESC "), std::string::npos) << "no element names";
    }
    struct shared_file {
        const char* path;
        const char* start;
    };
    const shared_file shared[] = {
        {"share/assets-suite/hobravin.HLP", "<"},
        {"share/assets-suite/demo/hobravin.hlp", "<"},
        {"share/assets-suite/demo/menu.txt", "#"},
        {"share/assets-suite/demo/pause", "#!"},
        {"share/doc/assets-suite/README.md", "# Asset inventory suite"},
        {"share/doc/assets-suite/getting-started.md", "# Getting started"},
    };
    for (const shared_file& f : shared)
        EXPECT_TRUE(e2e::read_file(prefix.path / f.path).starts_with(f.start)) << f.path;
    EXPECT_NE(std::filesystem::status(prefix.path / "share/assets-suite/demo/pause").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
}

// A tool's lines end with LF alone, but the emulated screen is given CR LF: each line starts at
// the left edge.
TEST(conventions, a_tools_lines_start_at_the_left_of_the_emulated_screen) {
    e2e::temp_dir dir;  // no database: a line per file that cannot be opened
    const auto r = run_program(dir.path, {"dbcheck"}, {"PC_CONSOLE=1", "PC_SCREEN=screen"});
    EXPECT_EQ(r.status, 1);
    const auto shots = e2e::read_snapshots(dir.path / "screen");
    ASSERT_EQ(shots.size(), 1u) << r.out << r.err;
    EXPECT_EQ(shots[0].rows[1].substr(0, 35), "ASSETS.x01: header, file: cannot be");
    EXPECT_EQ(shots[0].rows[4].substr(0, 35), "ASSETS.x04: header, file: cannot be");
}

// Every man page says how to use the program, what it reads from the environment and how it ends.
TEST(conventions, every_man_page_has_examples_environment_and_exit_status) {
    for (const char* program : PROGRAMS) {
        const std::string page = e2e::read_file(std::string(SUITE_SOURCE_DIR "/man/") + program + ".1");
        for (const char* section :
             {"\n.SH EXAMPLES\n", "\n.EX\n", "\n.SH ENVIRONMENT\n.TP\n.B ", "\n.SH EXIT STATUS\n"})
            EXPECT_NE(page.find(section), std::string::npos) << program << ": no" << section;
    }
}

// The tools take a directory given without its closing "/" as that directory: the database is
// made and found inside it, and no file appears beside it.
TEST(conventions, tools_take_a_directory_without_its_slash_as_that_directory) {
    e2e::temp_dir dir;
    std::filesystem::create_directory(dir.path / "db");
    e2e::write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,Lamp\n");
    struct step {
        std::vector<std::string> args;
        std::string env, input, out;  // out: a part of standard output
    };
    const step steps[] = {
        {{"dbentry", "ASSETS", "db"}, "PC_KEYS=y<Esc>", "", ""},  // an empty database, after asking
        {{"dbimport", "in.csv", "ASSETS", "db"}, "", "", ""},
        {{"dbbatch", "db"}, "", "first 1\n", "first 0 @1 |00001|\n"},
        {{"dbexport", "ASSETS", "db"}, "", "", "00001,Lamp"},
        {{"dbcheck", "ASSETS", "db"}, "", "", "ASSETS: all holds: 1 record, 4 indexes"},
        {{"assetgen", "--force", "-n", "3", "db"}, "", "", ""},
        {{"dbcheck", "ASSETS", "db"}, "", "", "ASSETS.x01: header, file: cannot be opened"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.args[0]);
        const auto r =
            run_program(dir.path, s.args, s.env.empty() ? std::vector<std::string>{} : std::vector{s.env}, s.input);
        EXPECT_EQ(r.status, s.args[0] == "dbcheck" && s.out.starts_with("ASSETS.x01") ? 1 : 0) << r.out << r.err;
        EXPECT_NE(r.out.find(s.out), std::string::npos) << r.out;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2) << "a file beside db/";
    EXPECT_EQ(std::filesystem::file_size(dir.path / "db/ASSETS.dat"), 10u + 3 * 246);
}

// The engine's fatal messages show on the message line in every program over the
// database, whatever layer ends the run: here an index file that cannot be opened, and a write
// of the data file that fails.
TEST(conventions, the_engines_fatal_messages_show_on_the_message_line) {
    e2e::temp_dir dir;
    e2e::write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,Lamp\n");
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "5"}).status, 0);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "all"}).status, 0);
    std::filesystem::remove(dir.path / "ASSETS.x02");
    const std::filesystem::path screens = dir.path / "screens.txt";
    const std::vector<std::string> console = {"PC_CONSOLE=1", "PC_SCREEN=" + screens.string()};
    const auto message_line = [&] {
        const auto shots = e2e::read_snapshots(screens);
        std::filesystem::remove(screens);
        return shots.empty() ? std::string("no snapshot") : shots.back().rows[24];
    };
    const std::vector<std::vector<std::string>> command_lines = {
        {"dblist", "ASSETS"}, {"dbentry"}, {"dbexport"}, {"dbimport", "in.csv"}, {"dbbatch"},
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args[0]);
        const auto r = run_program(dir.path, args, console);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(message_line(), "Index corrupted");
    }
    std::filesystem::create_directory(dir.path / "new");
    // The leak checker of a sanitized build cannot work under strace's ptrace.
    const std::string command = "cd '" + (dir.path / "new").string() + "' && ASAN_OPTIONS=detect_leaks=0 " +
                                "PC_CONSOLE=1 PC_SCREEN='" + screens.string() + "' " +
                                "strace -f -qq -o /dev/null -e inject=pwrite64:error=EIO:when=3 '" +
                                e2e::program_path("assetgen") + "' -n 5 > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(message_line(), "Disk i/o error");
}

}  // namespace
