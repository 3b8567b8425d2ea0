/*
 * Maps drive letters onto directories of a scratch tree and checks the paths, current directories
 * and errors that follow, then the fixed date and the running of commands. Drives count from 0 for
 * A, so C is 2 and D is 3. The steps of the first test build on each other, since the current
 * drive and the directory of each drive carry over from call to call. The tests also change the
 * process's own working directory and environment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.h"
#include "platform/dos.h"
#include "platform/files.h"

namespace {

using drives = ScratchDir;

// The root of a drive is reported as an empty string, so the question mark tells that answer from
// a call that wrote nothing.
std::string directory_of(int drive) {
    std::string d = "?";
    EXPECT_EQ(pc_get_directory(drive, d), 0);
    return d;
}

TEST_F(drives, mapping_current_drive_and_paths) {
    std::filesystem::create_directories(dir + "/c/Work/Demo");
    std::filesystem::create_directories(dir + "/d/Data");
    std::filesystem::current_path(dir + "/c/Work/Demo");
    std::string error;
    // E's root holds the working directory too, but C's is longer and wins. The count is 5 because
    // E is the fifth letter, though A and B are not mapped.
    ASSERT_EQ(pc_drives_setup(("c=" + dir + "/c;D=" + dir + "/d;E=" + dir).c_str(), error), 0) << error;
    // The longest root that holds the working directory is the current drive.
    EXPECT_EQ(pc_get_drive(), 2);
    EXPECT_EQ(directory_of(2), "Work\\Demo");
    EXPECT_EQ(directory_of(3), "");
    EXPECT_EQ(pc_drive_count(), 5);
    EXPECT_FALSE(pc_drive_exists(0));
    EXPECT_EQ(pc_get_directory(0, error), -1);

    EXPECT_EQ(pc_host_path("x.dat"), dir + "/c/Work/Demo/x.dat");
    EXPECT_EQ(pc_host_path("\\x.dat"), dir + "/c/x.dat");
    // Names are found without regard to case: "data" takes the spelling of the directory on disk,
    // while A.DAT, which does not exist, keeps the one given.
    EXPECT_EQ(pc_host_path("d:data\\A.DAT"), dir + "/d/Data/A.DAT");
    EXPECT_EQ(pc_host_path("D:\\..\\..\\Data"), dir + "/d/Data");  // never above the root
    EXPECT_EQ(pc_host_path("..\\..\\..\\x"), dir + "/c/x");
    EXPECT_EQ(pc_host_path("B:\\x"), "");

    // Another drive's directory changes without moving the process.
    EXPECT_EQ(pc_change_directory("D:\\DATA"), 0);
    EXPECT_EQ(directory_of(3), "Data");
    EXPECT_EQ(std::filesystem::current_path(), dir + "/c/Work/Demo");
    EXPECT_EQ(pc_host_path("D:a.dat"), dir + "/d/Data/a.dat");
    EXPECT_EQ(pc_change_directory("D:\\nothere"), -1);
    EXPECT_EQ(directory_of(3), "Data");

    // Changing the drive makes its directory the working one; each drive keeps its own.
    EXPECT_EQ(pc_set_drive(3), 0);
    EXPECT_EQ(std::filesystem::current_path(), dir + "/d/Data");
    EXPECT_EQ(pc_change_directory(".."), 0);
    EXPECT_EQ(std::filesystem::current_path(), dir + "/d");
    EXPECT_EQ(pc_set_drive(2), 0);
    EXPECT_EQ(std::filesystem::current_path(), dir + "/c/Work/Demo");
    EXPECT_EQ(directory_of(3), "");
    EXPECT_EQ(pc_change_directory("\\work"), 0);
    EXPECT_EQ(directory_of(2), "Work");
    // B has no directory, so the change is refused and C stays current.
    EXPECT_EQ(pc_set_drive(1), -1);
    EXPECT_EQ(pc_get_drive(), 2);
}

TEST_F(drives, bad_entries_are_refused) {
    write_file("plain", "x");
    // In the first case a good entry stands before the bad one; the whole string still fails, and
    // the message names the entry at fault.
    const std::pair<std::string, std::string> cases[] = {
        {"C=/;D=" + dir + "/nope", "PC_DRIVES: entry \"D=" + dir + "/nope\" names no directory"},
        {"D=" + dir + "/plain", "PC_DRIVES: entry \"D=" + dir + "/plain\" names no directory"},
        {"C/", "PC_DRIVES: entry \"C/\" is not LETTER=DIRECTORY"},
        {"1=/", "PC_DRIVES: entry \"1=/\" is not LETTER=DIRECTORY"},
        {";", "PC_DRIVES: \";\" maps no drive"},
    };
    for (const auto& [mapping, message] : cases) {
        std::string error;
        EXPECT_EQ(pc_drives_setup(mapping.c_str(), error), -1) << mapping;
        EXPECT_EQ(error, message);
    }
    EXPECT_EQ(pc_get_drive(), 2);  // the mapping stays as it was
    EXPECT_EQ(pc_host_path("x"), dir + "/x");
}

TEST(date, fixed_by_the_environment) {
    setenv("PC_DATE", "2024-02-29", 1);
    pc_date d = pc_get_date();
    unsetenv("PC_DATE");
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    // Weekdays count from Sunday as 0.
    EXPECT_EQ(d.weekday, 4);  // a Thursday
    // With the variable gone the date comes from the clock, so only a lower bound can be checked.
    d = pc_get_date();
    EXPECT_GE(d.year, 2020);
}

TEST_F(drives, command_processor) {
    setenv("COMSPEC", "/bin/sh", 1);
    // A shell gets the command as its script: $0 is the shell's own path and $1 is empty, which
    // leaves the space before the line end. The command's exit status is the result.
    EXPECT_EQ(pc_run_command("echo \"$0 $1\" > out.txt; exit 3"), 3);
    EXPECT_EQ(read_file("out.txt"), "/bin/sh \n");
    // Any other program gets "/c" and the command as two arguments.
    write_file("args.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > args.txt\n");
    std::filesystem::permissions(dir + "/args.sh", std::filesystem::perms::owner_all);
    setenv("COMSPEC", (dir + "/args.sh").c_str(), 1);
    EXPECT_EQ(pc_run_command("dir a b"), 0);
    // The bar after each argument shows that "dir a b" arrived as one and was not split at its
    // spaces.
    EXPECT_EQ(read_file("args.txt"), "/c|dir a b|");
    // Set but empty: there is none. A name that is no program starts nothing.
    setenv("COMSPEC", "", 1);
    EXPECT_EQ(pc_run_command("true"), -1);
    setenv("COMSPEC", (dir + "/none").c_str(), 1);
    EXPECT_EQ(pc_run_command("true"), -1);
    unsetenv("COMSPEC");
    EXPECT_EQ(pc_run_command("exit 5"), 5);  // unset: /bin/sh
}

}  // namespace
