// The kill and write-fault campaign: dbbatch, dbimport and dbentry, each running a small script on
// a database with freed records, killed just before every write call of the run (strace stops the
// program at the n-th call), failed at every write with EIO and with ENOSPC, and killed at random
// times. After each: dbindex all succeeds, dbcheck then finds the database clean, no refused value
// is visible, and the records are those after some prefix of the run that holds every change the
// run had confirmed (dbbatch: a printed result line; dbimport: its report; dbentry: the message on
// the screen).
//
// The oracle: the record set after every prefix of the script, from clean runs of the prefixes,
// as dbexport writes it. The write calls are counted in a clean run of the whole script. Each
// program, kind and shard is a test of its own, so that the points run in parallel.

#include <iostream>
#include <map>
#include <random>
#include <regex>

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

// The values that only a refused step holds: after no prefix of a run may they be stored.
constexpr const char* REFUSED_VALUE = "Refused value";

struct run_plan {
    std::vector<std::string> args;                           // a program of the suite and its arguments
    std::vector<std::pair<std::string, std::string>> files;  // written into its directory first
    std::string stdin_file = "/dev/null";
    std::vector<std::string> env;
};

struct scenario {
    const char* name;
    // The clean run of the first k steps, given the keys of the sample database in storage order;
    // k == steps is the whole run, the one that the faults meet.
    std::function<run_plan(const std::vector<std::string>& stored, int k)> run;
    // The steps that the run had confirmed when it ended, from its output and its directory.
    std::function<int(const std::vector<std::string>& stored, const std::string& output, const fs::path& dir)>
        confirmed;
    std::function<int(const std::vector<std::string>& stored)> steps;
    // Whether its write calls are output that a failure must not pass unsaid (dbentry writes
    // nothing but the test's own screen snapshots).
    bool output_failure_counts = true;
};

std::vector<std::string> refused_values(const std::string& key) {
    std::vector<std::string> values = test_values(key, 999);
    values[1] = REFUSED_VALUE;
    return values;
}

// Adds, updates, deletes and refused adds; a delete frees a place that the next add, refused for
// the key of a record stored behind that place, takes for a moment. Adds reuse freed places first,
// and the last ones go to the end of the file.
std::vector<std::string> batch_script(const std::vector<std::string>& s) {
    const auto add = [](int n) { return batch_line("add", test_values(test_key('a', n), n)); };
    const auto find = [](const std::string& key) { return "find 1 " + key + "\n"; };
    return {add(0),
            find(s[2]),
            batch_line("update", test_values(s[2], 100)),
            find(s[0]),
            "delete\n",
            batch_line("add", refused_values(s.back())),
            add(1),
            find(s[1]),
            "delete\n",
            batch_line("add", refused_values(s[s.size() - 2])),
            add(2),
            find(test_key('a', 0)),
            batch_line("update", test_values(test_key('a', 0), 200)),
            find(test_key('a', 1)),
            "delete\n",
            add(3),
            add(4),
            add(5)};
}

// Good rows and refused ones (a key in the database, a key twice in the file).
std::vector<std::string> import_rows(const std::vector<std::string>& s) {
    return {csv_row(test_key('b', 0), 0), csv_line(refused_values(s[0])),
            csv_row(test_key('b', 1), 1), csv_line(refused_values(test_key('b', 1))),
            csv_row(test_key('b', 2), 2), csv_row(test_key('b', 3), 3),
            csv_row(test_key('b', 4), 4)};
}

std::string import_csv(const std::vector<std::string>& s, int rows) {
    const std::vector<std::string> all = import_rows(s);
    std::string csv = csv_header();
    for (int n = 0; n < rows; ++n) csv += all[static_cast<size_t>(n)];
    return csv;
}

// The scripted session: the keys of a step, and the message that confirms it.
struct entry_step {
    std::string keys;
    const char* message;
};

// The refused step comes last: it leaves changes on the form, which the leave question at the end
// lets go.
std::vector<entry_step> entry_session(const std::vector<std::string>& s) {
    return {{"<F3>e0000First entry<F2>", "Record added"},
            {"<F3>e0001Second entry<F2>", "Record added"},
            {"<F3>" + s[2] + "<F4><Tab><Tab><Tab>ROOM9<F2>", "Record changed"},
            {"<F3>" + s[0] + "<F4><F5>y", "Record deleted"},
            {"<F3>e0002Third entry<F2>", "Record added"},
            {"<F3>e0001<F4><F5>y", "Record deleted"},
            {"<F3>e0003Fourth entry<F2>", "Record added"},
            {"<F3>e0004Fifth entry<F2>", "Record added"},
            {"<F3>" + s.back() + REFUSED_VALUE + "<F2>", "Record already exists"}};
}

constexpr int MESSAGE_ROW = 24;

int count_lines_starting(const std::string& output, const std::vector<std::string>& words) {
    int lines = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        for (const std::string& w : words)
            if (line.starts_with(w + " ")) ++lines;
    return lines;
}

const scenario SCENARIOS[] = {
    {"dbbatch",
     [](const std::vector<std::string>& s, int k) {
         const std::vector<std::string> lines = batch_script(s);
         std::string script;
         for (int n = 0; n < k; ++n) script += lines[static_cast<size_t>(n)];
         return run_plan{.args = {"dbbatch"}, .files = {{"script", script}}, .stdin_file = "script", .env = {}};
     },
     // One result line per command, in order.
     [](const std::vector<std::string>&, const std::string& output, const fs::path&) {
         return count_lines_starting(output, {"add", "update", "delete", "find"});
     },
     [](const std::vector<std::string>& s) { return static_cast<int>(batch_script(s).size()); }},
    {"dbimport",
     [](const std::vector<std::string>& s, int k) {
         return run_plan{.args = {"dbimport", "in.csv"},
                         .files = {{"in.csv", import_csv(s, k)}},
                         .stdin_file = "/dev/null",
                         .env = {}};
     },
     // The report comes once every row is done.
     [](const std::vector<std::string>& s, const std::string& output, const fs::path&) {
         return output.find(" added, ") != std::string::npos ? static_cast<int>(import_rows(s).size()) : 0;
     },
     [](const std::vector<std::string>& s) { return static_cast<int>(import_rows(s).size()); }},
    // With refused rows it adds nothing: the run has no step, its one state is the database before.
    {"dbimport_all_or_nothing",
     [](const std::vector<std::string>& s, int) {
         return run_plan{.args = {"dbimport", "--all-or-nothing", "in.csv"},
                         .files = {{"in.csv", import_csv(s, static_cast<int>(import_rows(s).size()))}},
                         .stdin_file = "/dev/null",
                         .env = {}};
     },
     [](const std::vector<std::string>&, const std::string&, const fs::path&) { return 0; },
     [](const std::vector<std::string>&) { return 0; }},
    {"dbentry",
     [](const std::vector<std::string>& s, int k) {
         const std::vector<entry_step> session = entry_session(s);
         std::string keys;
         for (int n = 0; n < k; ++n) keys += session[static_cast<size_t>(n)].keys + "<dump>";
         // Esc leaves; after a refused step the form holds changes, and y leaves anyway.
         return run_plan{.args = {"dbentry"},
                         .files = {{"keys", keys + "<Esc>y"}},
                         .stdin_file = "/dev/null",
                         .env = {"PC_CONSOLE=1", "PC_KEYS=@keys", "PC_SCREEN=screens"}};
     },
     // A snapshot follows every step: the steps whose snapshot shows their message.
     [](const std::vector<std::string>& s, const std::string&, const fs::path& dir) {
         const std::vector<entry_step> session = entry_session(s);
         const std::vector<e2e::snapshot> shots = e2e::read_snapshots(dir / "screens");
         size_t shown = 0;
         while (shown < session.size() && shown < shots.size() && shots[shown].rows.size() > MESSAGE_ROW &&
                shots[shown].rows[MESSAGE_ROW].starts_with(session[shown].message))
             ++shown;
         return static_cast<int>(shown);
     },
     [](const std::vector<std::string>& s) { return static_cast<int>(entry_session(s).size()); }, false},
};

enum class fault { kill, eio, enospc, random_kill };

constexpr const char* FAULT_NAMES[] = {"kill", "eio", "enospc", "random_kill"};
constexpr int SHARDS = 3;
constexpr int RANDOM_KILLS = 24;  // per program, over all shards

// The calls that change files: data files are written with pwrite64, standard output and the
// screen snapshots with write. Index files change through a shared mapping, whose bytes stay in
// the file when the process dies: a kill at every call therefore meets every state that the data
// file passes through, with the index files as they were at that moment.
const std::string TRACED_CALLS = "pwrite64,write,ftruncate,fallocate,msync,munmap,fsync,fdatasync";

std::string strace_path() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/strace").c_str(), X_OK) == 0) return dir + "/strace";
    return "";
}

struct point {
    std::string call;  // empty: a kill at a random time
    int n = 0;         // the n-th call of its kind, from 1; for a random kill, microseconds
};

class kill_campaign : public testing::TestWithParam<std::tuple<int, fault, int>> {
protected:
    e2e::temp_dir dir;
    fs::path sample = dir.path / "sample";
    fs::path work = dir.path / "work";
    std::string strace = strace_path();
    const scenario& program = SCENARIOS[std::get<0>(GetParam())];
    fault kind = std::get<1>(GetParam());
    int shard = std::get<2>(GetParam());
    std::vector<std::string> stored;  // the sample's keys in storage order
    std::vector<std::string> states;  // dbexport after each prefix of the run

    void SetUp() override {
        if (strace.empty())
            GTEST_SKIP() << "strace is not installed: the campaign needs it to stop the programs at their writes";
        fs::create_directory(sample);
        ASSERT_EQ(run_program(sample, {"assetgen", "-n", "40", "-f", "0.1", "-s", "7"}).status, 0);
        ASSERT_EQ(run_program(sample, {"dbindex", "ASSETS"}).status, 0);
        // dbcheck writes its summary with one write call: stopped there, it dies by the signal.
        background probe = start(sample,
                                 {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                                  "inject=write:signal=KILL:when=1", e2e::program_path("dbcheck")},
                                 {.stdin_file = "/dev/null", .env = {}});
        if (const int status = probe.finish(); status != 128 + SIGKILL)
            GTEST_SKIP() << "strace cannot stop a program at its writes here (no ptrace permission?), status " << status
                         << ": " << probe.seen;
        stored = stored_keys(sample / "ASSETS.dat");
        const int steps = program.steps(stored);
        for (int k = 0; k <= steps; ++k) {
            const background clean = run(program.run(stored, k), {});
            states.push_back(exported());
            if (k == steps) {
                ASSERT_EQ(program.confirmed(stored, clean.seen, work), steps) << clean.seen;
            }
        }
    }

    // The sample copied afresh into the work directory, the run's files written, and the program
    // started there, with the tracer's arguments in front.
    background launch(const run_plan& plan, const std::vector<std::string>& tracer) {
        fs::remove_all(work);
        fs::create_directory(work);
        fs::create_directory(work / "tmp");
        copy_database(sample, work);
        for (const auto& [name, bytes] : plan.files) e2e::write_file(work / name, bytes);
        std::vector<std::string> args = tracer;
        if (!tracer.empty()) args.push_back(e2e::program_path(plan.args[0]));
        args.insert(args.end(), plan.args.begin() + (tracer.empty() ? 0 : 1), plan.args.end());
        // Scratch files that a killed run leaves behind go with the work directory.
        std::vector<std::string> env = plan.env;
        env.push_back("TMPDIR=" + (work / "tmp").string());
        // The leak checker stops the program's threads with ptrace, which a traced program cannot.
        if (!tracer.empty()) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        }
        return start(work, args, {.stdin_file = plan.stdin_file, .env = env});
    }

    // A run to its end.
    background run(const run_plan& plan, const std::vector<std::string>& tracer) {
        background b = launch(plan, tracer);
        b.finish();
        return b;
    }

    std::string exported() {
        const auto out = run_program(work, {"dbexport"});
        EXPECT_EQ(out.status, 0) << out.err;
        return out.out;
    }

    // The write calls of a clean run of the whole script. Of writes to one file descriptor one
    // after another (messages that go out in pieces) only the first: until the next call of
    // another kind nothing else changes.
    std::vector<point> write_points(bool failing) {
        const int steps = program.steps(stored);
        const fs::path log = dir.path / "calls";
        run(program.run(stored, steps),
            {strace, "-f", "--seccomp-bpf", "-qq", "-o", log.string(), "-e", "trace=" + TRACED_CALLS});
        std::map<std::string, int> counts;
        std::vector<point> points;
        std::istringstream in(e2e::read_file(log));
        const std::regex call(R"(^\d+\s+(\w+)\((\d*))");
        std::string previous;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, call)) continue;
            const std::string name = m[1], target = name + " " + m[2].str();
            const int n = ++counts[name];
            // munmap has no failure to give.
            const bool can_fail = name != "munmap" && (name != "write" || program.output_failure_counts);
            if ((can_fail || !failing) && !(name == "write" && target == previous)) points.push_back({name, n});
            previous = target;
        }
        fs::remove(log);
        return points;
    }

    // The microseconds from its start to its end that a clean run of the first k steps takes, the
    // middle of three.
    int run_micros(int k) {
        std::vector<int> times;
        for (int i = 0; i < 3; ++i) {
            background b = launch(program.run(stored, k), {});
            const auto begin = std::chrono::steady_clock::now();
            b.finish();
            const auto took = std::chrono::steady_clock::now() - begin;
            times.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
        }
        std::sort(times.begin(), times.end());
        return times[1];
    }

    // The faulted run at the point; empty when the database is sound afterwards, else what is wrong.
    std::string run_point(const point& p) {
        const run_plan plan = program.run(stored, program.steps(stored));
        std::string output;
        if (p.call.empty()) {
            background b = launch(plan, {});
            std::this_thread::sleep_for(std::chrono::microseconds(p.n));
            ::kill(b.pid, SIGKILL);
            b.finish();
            output = b.seen;
        } else {
            const std::string action = kind == fault::kill  ? "signal=KILL"
                                       : kind == fault::eio ? "error=EIO"
                                                            : "error=ENOSPC";
            // Under seccomp-bpf (fewer stops, faster) strace 6.1 does not deliver an injected signal.
            std::vector<std::string> tracer = {strace,
                                               "-f",
                                               "-qq",
                                               "-o",
                                               "/dev/null",
                                               "-e",
                                               "trace=" + p.call,
                                               "-e",
                                               "inject=" + p.call + ":" + action + ":when=" + std::to_string(p.n)};
            if (kind != fault::kill) tracer.insert(tracer.begin() + 2, "--seccomp-bpf");
            background b = launch(plan, tracer);
            const int status = b.finish();
            output = b.seen;
            if (kind == fault::kill && status != 128 + SIGKILL)
                return "the run ended before its kill point, status " + std::to_string(status) + ": " + output;
            if (kind != fault::kill && status == 0) return "the failed write was reported as success: " + output;
        }
        const int confirmed = program.confirmed(stored, output, work);

        const auto repair = run_program(work, {"dbindex", "all"});
        if (repair.status != 0)
            return "dbindex all, status " + std::to_string(repair.status) + ": " + repair.out + repair.err;
        const auto check = run_program(work, {"dbcheck"});
        if (check.status != 0) return "dbcheck: " + check.out + check.err;
        const std::string records = exported();
        if (records.find(REFUSED_VALUE) != std::string::npos) return "a refused value is stored:\n" + records;
        for (size_t k = static_cast<size_t>(confirmed); k < states.size(); ++k)
            if (records == states[k]) return "";
        std::string matches;
        for (size_t k = 0; k < states.size(); ++k)
            if (records == states[k]) matches += " " + std::to_string(k);
        return "the records are those of no prefix of the run with its " + std::to_string(confirmed) +
               " confirmed steps (they are those after the steps:" + (matches.empty() ? " none" : matches) + ")\n" +
               records;
    }
};

TEST_P(kill_campaign, leaves_a_database_that_dbindex_repairs_to_a_prefix_of_the_run) {
    std::vector<point> points;
    std::string seed_note;
    if (kind == fault::random_kill) {
        const char* given = std::getenv("CAMPAIGN_SEED");
        const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
        seed_note = " (CAMPAIGN_SEED=" + std::to_string(seed) + ")";
        std::mt19937 random(seed);
        // Most of a run is the start of the program and its end: the kills fall from late in a run
        // of no step, where the steps begin, to the end of a whole run.
        const int whole = run_micros(program.steps(stored));
        std::uniform_int_distribution<int> delay(std::min(run_micros(0), whole) * 3 / 4, whole);
        for (int i = 0; i < RANDOM_KILLS; ++i) points.push_back({"", delay(random)});
    } else {
        points = write_points(kind != fault::kill);
    }
    ASSERT_FALSE(points.empty());
    int ran = 0, held = 0;
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += SHARDS) {
        const point& p = points[i];
        const std::string where = std::string(program.name) + ", " +
                                  (p.call.empty() ? "a kill after " + std::to_string(p.n) + " us" + seed_note
                                                  : std::string(FAULT_NAMES[static_cast<int>(kind)]) + " at " + p.call +
                                                        " call " + std::to_string(p.n));
        const std::string fault_found = run_point(p);
        ++ran;
        if (fault_found.empty()) ++held;
        EXPECT_TRUE(fault_found.empty()) << where << ": " << fault_found;
    }
    std::cout << program.name << " " << FAULT_NAMES[static_cast<int>(kind)] << " shard " << shard + 1 << "/" << SHARDS
              << ": " << ran << " points of " << points.size() << " ran, " << held << " held" << seed_note << "\n";
}

std::string campaign_test_name(const testing::TestParamInfo<kill_campaign::ParamType>& param_info) {
    const auto& [program, kind, shard] = param_info.param;
    return std::string(SCENARIOS[program].name) + "_" + FAULT_NAMES[static_cast<int>(kind)] + "_" +
           std::to_string(shard + 1) + "of" + std::to_string(SHARDS);
}

INSTANTIATE_TEST_SUITE_P(all, kill_campaign,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(SCENARIOS))),
                                          testing::Values(fault::kill, fault::eio, fault::enospc, fault::random_kill),
                                          testing::Range(0, SHARDS)),
                         campaign_test_name);

}  // namespace
