// dbbatch as a user runs it: a script on standard input, results on standard output, over files
// on disk, including damaged ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "tests/support/program_run.h"

namespace {

struct run_result {
    int status = -1;  // -1: killed by a signal, or still running at the deadline
    std::string out, err;
};

class dbbatch : public testing::Test {
protected:
    e2e::temp_dir scratch;
    std::string dir = scratch.path.string();

    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void create_assets(const std::string& prefix) {
        create_data_file(data_file_name(prefix, 0).c_str(), record_length(0));
        create_index_files(prefix, 0);
    }

    // dbbatch started in the test's directory on the descriptors given, with the test's environment.
    pid_t start(const std::vector<std::string>& args, int in, int out, int err) {
        std::vector<std::string> argv = {e2e::program_path("dbbatch")};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::start_program(dir, argv[0], argv, e2e::caller_environment(), in, out, err);
    }

    // The exit status, or -1 when killed at the deadline that keeps a hang from stopping the test.
    static int wait_for(pid_t pid) {
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &raw, 0);
                ADD_FAILURE() << "dbbatch did not end";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // dbbatch with standard output and error on a terminal of its own: what the terminal showed.
    run_result run_on_terminal(const std::string& script) {
        e2e::write_file(path("script"), script);
        run_result result;
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no terminal";
            return result;
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        const int in = open(path("script").c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid = start({}, in, slave, slave);
        close(in);
        close(slave);
        char buffer[256];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            result.out.append(buffer, static_cast<size_t>(n));
        close(master);
        result.status = wait_for(pid);
        return result;
    }

    // dbbatch with the script on standard input, results into a file.
    run_result run(const std::string& script, const std::vector<std::string>& args = {}, const char* out_path = "out") {
        e2e::write_file(path("script"), script);
        const std::string out_name = out_path[0] == '/' ? out_path : path(out_path);
        const int in = open(path("script").c_str(), O_RDONLY);
        const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start(args, in, out, err);
        for (int fd : {in, out, err}) close(fd);
        run_result result;
        result.status = wait_for(pid);
        result.out = e2e::read_file(path("out"));
        result.err = e2e::read_file(path("err"));
        return result;
    }
};

// 13 values, TAB-separated.
std::string values(const std::string& key, const std::string& desc, const std::string& type,
                   const std::string& location, const std::string& user) {
    std::string line = key + "\t" + desc + "\t" + type + "\t" + location + "\t" + user;
    for (int i = 0; i < 8; ++i) line += "\t";
    return line;
}

TEST_F(dbbatch, every_command_and_its_result_line) {
    create_assets(dir + "/");
    const std::string script = "# a comment, then an empty line\n"
                               "\n"
                               "add " +
                               values("00042", "Desk lamp", "LAMP", "OFFICE", "ME") + "\n" + "add " +
                               values("00007", "Chair", "CHAIR", "OFFICE", "YOU") + "\n" + "add " +
                               values("00042", "Another lamp", "LAMP", "HALL", "ME") + "\n" +
                               "find 1 00042\n"
                               "find 1 00043\n"
                               "findge 1 00008\n"
                               "findge 1 99999\n"
                               "exists 3 OFFICE\n"
                               "exists 3 HALL\n"
                               "first 1\n"
                               "next 1\n"
                               "next 1\n"
                               "prev 1\n"
                               "current 1\n"
                               "last 2\n"
                               "update " +
                               values("00042", "Desk lamp, brighter", "LIGHT", "OFFICE", "ME") + "\n" +
                               "find 2 LIGHT\n"
                               "update " +
                               values("00007", "Taken key", "LAMP", "OFFICE", "ME") + "\n" +
                               "delete\n"
                               "delete\n"
                               "stored\n"
                               "stored\n"
                               "update " +
                               values("00050", "Past the end", "LAMP", "OFFICE", "ME") + "\r\n" +
                               "reopen\n"
                               "first 1\n"
                               "add " +
                               values("00099", "Reuses a place", "SAFE", "VAULT", "ME") + "\n" +
                               "find 1 00099\n"
                               "exists 2 LAMP";  // no line feed at the end
    const run_result r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("add 0\n"
                                 "add 0\n"
                                 "add -1 err=5\n"
                                 "find 0 @1 |00042|\n"
                                 "find -1 err=1\n"
                                 "findge 0 @1 |00042|\n"
                                 "findge 0 @1 |00042|\n"
                                 "exists 0\n"
                                 "exists -1 err=1\n"
                                 "first 0 @2 |00007|\n"
                                 "next 0 @1 |00042|\n"
                                 "next -1 err=3\n"
                                 "prev 0 @2 |00007|\n"
                                 "current 0 @2 |00007|\n"
                                 "last 0 @1 |00042|\n"
                                 "update 0\n"
                                 "find 0 @1 |00042|\n"
                                 "update -1 err=5\n"
                                 "delete 0\n"
                                 "delete -1 err=2\n"
                                 "stored 0 @2 |00007|\n"
                                 "stored -1 err=3\n"
                                 "update -1 err=2\n"
                                 "reopen 0\n"
                                 "first 0 @2 |00007|\n"
                                 "add 0\n"
                                 "find 0 @1 |00099|\n"
                                 "exists -1 err=1\n"));
    // Closed at the end of input: header written back, no index left marked open.
    EXPECT_EQ(e2e::read_file(path("ASSETS.dat")).substr(0, 10), std::string("\x03\0\0\0\x04\0\0\0\xF6\0", 10));
    for (const char* x : {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"})
        EXPECT_EQ(e2e::read_file(path(x))[16], '\0') << x;
}

TEST_F(dbbatch, lines_that_are_not_commands_are_skipped) {
    std::filesystem::create_directories(dir + "/sub");
    create_assets(dir + "/sub/");
    const run_result r = run("frobnicate 1\n"
                             "add 00001\tonly two\n"
                             "add " +
                                 values("\xFF\xFF"
                                        "01",
                                        "Would vanish", "X", "Y", "Z") +
                                 "\n" +
                                 "first\n"
                                 "first 5\n"
                                 "first x\n"
                                 "next 1 more\n"
                                 "delete now\n"
                                 "add " +
                                 values("00001", "Kept", "X", "Y", "Z") + "\n" + "first 1\n",
                             {dir + "/sub/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string("add 0\nfirst 0 @1 |00001|\n"));
    EXPECT_EQ(r.err, std::string("error 1: not a command: frobnicate\n"
                                 "error 2: expected 13 values, got 2\n"
                                 "error 3: the first value begins with the bytes FF FF, which mark a freed record\n"
                                 "error 4: no index number \n"
                                 "error 5: no index number 5\n"
                                 "error 6: no index number x\n"
                                 "error 7: unexpected text after the index number\n"
                                 "error 8: delete takes nothing after it\n"));
}

// A DOS path prefix names the files through the drive map, as it did on the PC.
TEST_F(dbbatch, dos_prefix_through_the_drive_map) {
    std::filesystem::create_directories(dir + "/DATA");
    create_assets(dir + "/DATA/");
    setenv("PC_DRIVES", ("C=" + dir).c_str(), 1);
    const run_result r = run("add " + values("00005", "Mapped", "T", "L", "U") + "\nfirst 1\n", {"C:\\DATA\\"});
    unsetenv("PC_DRIVES");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("add 0\nfirst 0 @1 |00005|\n"));
    EXPECT_EQ(e2e::read_file(path("DATA/ASSETS.dat")).size(), 10u + 246);
}

// A full disk behind standard output: the lost results are not reported as success.
TEST_F(dbbatch, unwritable_results_end_with_status_one) {
    create_assets(dir + "/");
    const run_result r = run("first 1\n", {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("dbbatch: the results could not be written to standard output\n"));
}

// Damaged files end with their clear error and status 1: no crash, no hang.
TEST_F(dbbatch, damaged_files_end_with_status_one) {
    const std::string prefix = dir + "/";
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%05d", i);
        rows += "add " + values(key, "Row", "T" + std::to_string(i % 3), "L", "U") + "\n";
    }
    create_assets(prefix);
    ASSERT_EQ(run(rows).status, 0);
    const std::string sound_dat = e2e::read_file(path("ASSETS.dat"));
    const std::string sound_x01 = e2e::read_file(path("ASSETS.x01"));
    const std::string sound_x02 = e2e::read_file(path("ASSETS.x02"));
    ASSERT_GT(sound_x01.size(), 3u * 512);

    struct damage {
        const char* what;
        const char* file;
        std::string bytes;
        const char* script;
        const char* stream;  // where the clear message shows: the message line's is on standard output
        std::string message;
    };
    std::string huge_count = sound_x01;
    huge_count[512 + 14] = '\xFF';
    huge_count[512 + 15] = '\x7F';
    std::string zero_key = sound_x02;
    zero_key[4] = '\0';
    zero_key[5] = '\0';
    std::string small_records = sound_dat;
    small_records[8] = 100;
    const std::vector<damage> cases = {
        {"truncated index", "ASSETS.x01", sound_x01.substr(0, 700), "find 1 00150\nfirst 1\n", "out",
         "Index corrupted"},
        {"huge key count", "ASSETS.x01", huge_count, "find 1 00150\nfirst 1\nlast 1\n", "out", "Index corrupted"},
        {"key length 0", "ASSETS.x02", zero_key, "first 2\n", "out", std::string("\n" + prefix + "ASSETS.x02")},
        {"wrong record size", "ASSETS.dat", small_records, "first 1\n", "err",
         std::string("\nData file " + prefix + "ASSETS.dat holds records of 100 bytes, not 246")},
    };
    for (const damage& c : cases) {
        e2e::write_file(path("ASSETS.dat"), sound_dat);
        e2e::write_file(path("ASSETS.x01"), sound_x01);
        e2e::write_file(path("ASSETS.x02"), sound_x02);
        e2e::write_file(path(c.file), c.bytes);
        for (const char* x : {"ASSETS.x03", "ASSETS.x04"}) {
            std::string bytes = e2e::read_file(path(x));
            bytes[16] = '\0';  // what an earlier fatal end left marked open
            e2e::write_file(path(x), bytes);
        }
        const run_result r = run(c.script, {prefix});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        const std::string& shown = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_NE(shown.find(c.message), std::string::npos) << c.what << ": " << shown;
        if (std::string(c.stream) == "out") {
            EXPECT_NE(r.out.find("Index corrupted"), std::string::npos) << c.what << ": " << r.out;
        }
        // An index that cannot be opened leaves none of those opened before it marked open.
        if (c.file == std::string("ASSETS.x02")) {
            EXPECT_EQ(e2e::read_file(path("ASSETS.x01"))[16], '\0');
        }
    }
}

// A failed find keeps the current record, so a script's delete after it would remove another
// record: with --stop-on-error the run ends at the first -1 result or bad line, before any later
// command, and the option may stand anywhere on the command line.
TEST_F(dbbatch, stop_on_error_ends_the_run_before_the_next_command) {
    std::filesystem::create_directories(dir + "/-data");
    create_assets(dir + "/-data/");
    const std::string add = "add " + values("00001", "Kept", "T", "L", "U") + "\n";
    struct stop_case {
        std::vector<std::string> args;
        std::string failing;  // the line that ends the run
        std::string out, err;
    };
    const std::vector<stop_case> cases = {
        {{"-e", "--", "-data/"}, "find 1 00002\n", "add 0\nfind -1 err=1\n", ""},
        {{"--", "-data/", "--stop-on-error"}, "find 1 00002\n", "", ""},  // after --, an operand
        {{"./-data/", "--stop-on-error"}, "delete now\n", "add 0\n", "error 2: delete takes nothing after it\n"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        create_assets(dir + "/-data/");
        const run_result r = run(add + c.failing + "delete\nfirst 1\n", c.args);
        if (c.out.empty()) {  // two operands
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("dbbatch: one PATH-PREFIX at most"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(c.out));
        EXPECT_EQ(r.err, std::string(c.err));
        EXPECT_EQ(run("first 1\n", {"./-data"}).out, std::string("first 0 @1 |00001|\n"));
    }
}

TEST_F(dbbatch, unknown_options_are_named_with_status_two) {
    create_assets(dir + "/");
    for (const std::string option : {"--stop-at-end", "-x", "--stop-on-error=yes", "-ex"}) {
        SCOPED_TRACE(option);
        const run_result r = run("first 1\n", {option});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string named = option == "--stop-on-error=yes" ? "--stop-on-error" : option == "-ex" ? "-x" : option;
        EXPECT_TRUE(r.err.starts_with(std::string("dbbatch: unknown option " + named + "\nUsage: dbbatch"))) << r.err;
    }
}

// A value is its characters up to the first NUL: bytes after one would stay in the record and its
// keys, unseen by every listing. Such a value is refused, as a key to look for is.
TEST_F(dbbatch, values_holding_a_nul_are_refused) {
    create_assets(dir + "/");
    const std::string nul_value("A\0B", 3);
    const run_result r =
        run("add " + values("00001", "Desc", nul_value, "L", "U") + "\n" + "add " +
            values("00002", "Desc", "A", "L", "U") + "\n" + "find 3 " + nul_value + "\n" + "stored\nstored\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string("add 0\nstored 0 @1 |00002|\nstored -1 err=3\n"));
    EXPECT_EQ(r.err, std::string("error 1: a value holds a NUL byte\nerror 3: a value holds a NUL byte\n"));
}

// A damaged record without the NUL at its value's width: the value shown stops at the width.
TEST_F(dbbatch, values_shown_stop_at_their_width) {
    create_assets(dir + "/");
    std::string dat = e2e::read_file(path("ASSETS.dat"));
    dat[4] = 2;  // next_address: one record in the file
    e2e::write_file(path("ASSETS.dat"), dat + std::string(246, 'A'));
    const run_result r = run("stored\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("stored 0 @1 |AAAAA|\n"));
}

// A program that sends one command and waits for its answer before the next: each result reaches
// the pipe when its command is done.
TEST_F(dbbatch, each_result_reaches_a_pipe_when_its_command_is_done) {
    create_assets(dir + "/");
    e2e::live_program batch(dir, {"dbbatch"});
    EXPECT_EQ(batch.ask("add " + values("00001", "One", "T", "L", "U")), "add 0");
    EXPECT_EQ(batch.ask("find 1 00001"), "find 0 @1 |00001|");
    EXPECT_EQ(batch.ask("find 1 00002"), "find -1 err=1");
    EXPECT_EQ(batch.end(), 0);
}

// Stored bytes never drive a terminal: on a terminal every byte outside 20h to 7Eh shows as \xHH
// (and a backslash as \\); into files and pipes the bytes go as they are, for scripts. An echoed
// line in a message is escaped wherever it goes.
TEST_F(dbbatch, control_bytes_reach_a_terminal_escaped) {
    create_assets(dir + "/");
    const std::string script = "add " + values("\x1b[2J", "Clears", "T", "L", "U") + "\n" + "add " +
                               values("\\\x9b"
                                      "2J",
                                      "C1", "T", "L", "U") +
                               "\nfirst 1\nnext 1\n\x1b[H\n";
    const run_result raw = run(script);
    EXPECT_EQ(raw.out, std::string("add 0\nadd 0\nfirst 0 @1 |\x1b[2J |\nnext 0 @2 |\\\x9b"
                                   "2J |\n"));
    EXPECT_EQ(raw.err, std::string("error 5: not a command: \\x1B[H\n"));

    create_assets(dir + "/");
    const run_result shown = run_on_terminal(script);
    EXPECT_EQ(shown.status, 2);
    EXPECT_NE(shown.out.find("first 0 @1 |\\x1B[2J |"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("next 0 @2 |\\\\\\x9B2J |"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.out.find('\x9b'), std::string::npos);
}

// The engine's fatal messages come with a line feed before and none after: on a terminal dbbatch
// ends the line, so that the shell's prompt starts a line of its own.
TEST_F(dbbatch, a_fatal_message_ends_its_line_on_a_terminal) {
    const run_result r = run_on_terminal("first 1\n");  // there is no database
    EXPECT_EQ(r.status, 1);
    // The terminal shows each line feed as CR LF; the stream adds no CR of its own.
    EXPECT_TRUE(r.out.ends_with("\r\nCannot open data file ASSETS.dat\r\n")) << testing::PrintToString(r.out);
}

}  // namespace
