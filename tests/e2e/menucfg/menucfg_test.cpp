// menucfg as a user keeps a menu in version control: a hand-written text made into a file that
// the menu shows, and any file dumped and made again byte for byte, however odd its bytes.

#include <gtest/gtest.h>

#include <random>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::run_program;

// Follows one text through all three steps: made into a binary file, shown by the menu, and dumped
// as text again. The input gives B before A, indents a line and mixes line endings, none of which
// may affect the result.
TEST(menucfg, a_hand_written_text_makes_the_file_the_menu_shows) {
    e2e::temp_dir dir;
    e2e::write_file(dir.path / "menu.txt",
                    "# comments and blank lines are skipped\n\n"
                    "B.command   \"dblist ASSETS~echo \\\"done\\\"\"\r\n"  // CR LF lines too
                    "  A.description \"Café \\\\ bar\"\n"
                    "title \"Sales\" \"\\x01after\"\n");
    auto made = run_program(dir.path, {"menucfg", "make", "menu.txt", "HOBRAVIN.CFG"});
    ASSERT_EQ(made.status, 0) << made.err;

    std::string expected(1505, '\0');
    // Replaces as many bytes as it puts in, so the expected file stays 1505 bytes long.
    auto put = [&](size_t offset, const std::string& bytes) { expected.replace(offset, bytes.size(), bytes); };
    // The text is UTF-8, but the file holds the PC's code page, where é is the single byte 0x82.
    put(0, "Caf\x82 \\ bar");
    // Each menu entry takes 92 bytes, with the command 31 bytes in, so B.command starts at 123.
    // Sixteen entries, A to P, end at 1472, where the title begins.
    put(92 + 31, "dblist ASSETS~echo \"done\"");
    // The literal is split because C++ would read the "af" of "after" as more hex digits. The
    // length is given because the text contains a NUL: 5 + 1 + 1 + 5 = 12 bytes.
    put(1472, std::string("Sales\0\x01"
                          "after",
                          12));
    put(1503, "@");  // the marker when none is given
    EXPECT_EQ(e2e::read_file(dir.path / "HOBRAVIN.CFG"), expected);

    auto menu = run_program(dir.path, {"hobravin"},
                            {"PC_DRIVES=C=" + dir.path.string(), "PC_KEYS=<dump>", "PC_SCREEN=screen", "PC_CONSOLE=1"});
    auto shots = e2e::read_snapshots(dir.path / "screen");
    // Stops the test here if no screen was saved, since the next lines index the first one.
    ASSERT_GE(shots.size(), 1u) << menu.err;
    // The title shown ends at its NUL; the bytes stored after it must not appear.
    EXPECT_EQ(shots[0].rows[2], "                         Sales");
    // The 17 counts bytes, not characters: é takes two in the UTF-8 snapshot.
    EXPECT_EQ(shots[0].rows[4].substr(0, 17), " A - Café \\ bar ");

    // And back: the text form as menucfg writes it.
    auto dumped = run_program(dir.path, {"menucfg", "dump", "HOBRAVIN.CFG", "again.txt"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string text = e2e::read_file(dir.path / "again.txt");
    // The line feeds at both ends of the pattern make it match a whole line, not part of one.
    EXPECT_NE(text.find("\nA.description   \"Café \\\\ bar\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nB.command       \"dblist ASSETS~echo \\\"done\\\"\"\n"), std::string::npos) << text;
    // Bytes after the NUL come back as a second quoted text, which is how they survive the round
    // trip.
    EXPECT_NE(text.find("\ntitle           \"Sales\" \"\\x01after\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nC.description   \"\"\n"), std::string::npos) << text;
}

// "-" is standard input where a file is read and standard output where one is written.
TEST(menucfg, a_dash_is_standard_input_or_output) {
    e2e::temp_dir dir;
    const std::string text = "A.description \"Lamp\"\ntitle \"Sales\"\n";
    e2e::write_file(dir.path / "menu.txt", text);
    ASSERT_EQ(run_program(dir.path, {"menucfg", "make", "menu.txt", "HOBRAVIN.CFG"}).status, 0);
    const std::string config = e2e::read_file(dir.path / "HOBRAVIN.CFG");
    const std::string dumped = run_program(dir.path, {"menucfg", "dump", "HOBRAVIN.CFG"}).out;
    // Makes sure the reference dump has real content before the cases below are compared with it.
    ASSERT_NE(dumped.find("\ntitle           \"Sales\"\n"), std::string::npos) << dumped;
    struct dash_case {
        std::vector<std::string> args;
        std::string input, out;
    };
    const dash_case cases[] = {
        {{"menucfg", "make", "-", "-"}, text, config},
        {{"menucfg", "make", "menu.txt", "-"}, "", config},
        {{"menucfg", "dump", "-"}, config, dumped},
        {{"menucfg", "dump", "-", "-"}, config, dumped},
        {{"menucfg", "dump", "HOBRAVIN.CFG", "-"}, "", dumped},
    };
    for (const dash_case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        const auto r = run_program(dir.path, c.args, {}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // A dash taken as a file name would have left a file called "-" here.
    EXPECT_FALSE(fs::exists(dir.path / "-"));
    ASSERT_EQ(run_program(dir.path, {"menucfg", "make", "-", "again.cfg"}, {}, text).status, 0);
    EXPECT_EQ(e2e::read_file(dir.path / "again.cfg"), config);
}

TEST(menucfg, dump_and_make_keep_every_byte) {
    e2e::temp_dir dir;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(1505);
    // An empty alphabet stands for all 256 byte values.
    auto bytes = [&](size_t n, const std::string& alphabet) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += alphabet.empty() ? static_cast<char>(random() & 0xFF) : alphabet[random() % alphabet.size()];
        return out;
    };
    std::string valid(1505, '\0');
    valid[1503] = '@';
    // No contents are shorter than 1505 bytes, the size of a menu. Longer ones check that the tail
    // is kept too: 4000 bytes leave 2495 after the menu. The alphabet with a NUL in it needs its
    // length of 7 spelled out.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"all zero but the marker", valid},
        {"any bytes, a tail", bytes(4000, "")},
        {"carriage returns, line feeds, Ctrl-Z and NULs everywhere", bytes(3000, std::string("\r\n\x1A\0ab\xDB", 7))},
        {"fields without a NUL", bytes(1505, "xyz")},
        {"a carriage return last", valid + "\r"},
    };
    for (const auto& [name, contents] : files) {
        SCOPED_TRACE(name);
        e2e::write_file(dir.path / "in.cfg", contents);
        auto dumped = run_program(dir.path, {"menucfg", "dump", "in.cfg", "menu.txt"});
        // Stopping on a failure matters because the file names are reused: a later comparison
        // could otherwise read the previous round's output.
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        auto made = run_program(dir.path, {"menucfg", "make", "menu.txt", "out.cfg"});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(e2e::read_file(dir.path / "out.cfg"), contents);
    }
    // The demo's own text gives the same text again.
    auto made = run_program(dir.path, {"menucfg", "make", DEMO_MENU, "demo.cfg"});
    ASSERT_EQ(made.status, 0) << made.err;
    auto dumped = run_program(dir.path, {"menucfg", "dump", "demo.cfg"});
    e2e::write_file(dir.path / "demo.txt", dumped.out);
    ASSERT_EQ(run_program(dir.path, {"menucfg", "make", "demo.txt", "again.cfg"}).status, 0);
    // The comparison is between the two binary files, one made from the demo's text and one from
    // its dump.
    EXPECT_EQ(e2e::read_file(dir.path / "again.cfg"), e2e::read_file(dir.path / "demo.cfg"));
}

TEST(menucfg, mistakes_are_named_with_their_line) {
    e2e::temp_dir dir;
    struct mistake {
        const char* text;
        const char* message;
    };
    // Lines are counted from 1, and a field given twice is reported at its second line. Q is the
    // first letter past the sixteen entries. The long title has 41 characters where 30 fit, since
    // its 31-byte field keeps one for the NUL.
    const mistake mistakes[] = {
        {"A.description \"ok\"\nQ.description \"x\"\n", "menu.txt:2: unknown field \"Q.description\""},
        {"A.desc\x1b[2J\x7f\\x \"x\"\n", "menu.txt:1: unknown field \"A.desc\\x1B[2J\\x7F\\\\x\"\n"},  // shown escaped
        {"title \""
         "a title longer than thirty-one characters"
         "\"\n",
         "menu.txt:1: title takes at most 30 characters"},
        {"A.command \"a\"\nA.command \"b\"\n", "menu.txt:2: A.command is given twice"},
        {"A.command \"bad \\q\"\n", "menu.txt:1: unknown escape"},
        {"A.command \"open\n", "menu.txt:1: the text has no closing quote"},
        {"A.command bare\n", "menu.txt:1: a text in double quotes expected"},
        {"A.command \"\xE2\x82\xAC\"\n", "menu.txt:1: a character that the PC's code page lacks"},
        {"marker \"@\" \"x\" \"y\"\n", "menu.txt:1: nothing may follow the texts"},
    };
    for (const mistake& m : mistakes) {
        SCOPED_TRACE(m.text);
        e2e::write_file(dir.path / "menu.txt", m.text);
        auto r = run_program(dir.path, {"menucfg", "make", "menu.txt", "out.cfg"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
        // All cases share one directory, so a file left behind by one mistake would also fail the
        // cases after it.
        EXPECT_FALSE(fs::exists(dir.path / "out.cfg"));
    }
    // Only a file shorter than a menu is refused; the longer ones in the test above are accepted.
    e2e::write_file(dir.path / "short.cfg", std::string(1000, 'x'));
    auto dumped = run_program(dir.path, {"menucfg", "dump", "short.cfg"});
    EXPECT_EQ(dumped.status, 1);
    EXPECT_NE(dumped.err.find("short.cfg holds 1000 bytes of a menu; a menu has 1505"), std::string::npos)
        << dumped.err;
    // A missing argument gives status 2, which sets wrong usage apart from the status 1 of a
    // faulty text or file.
    EXPECT_EQ(run_program(dir.path, {"menucfg", "make", "only-one"}).status, 2);
}

}  // namespace
