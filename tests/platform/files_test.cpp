#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fixture.h"
#include "platform/files.h"
#include "platform/streams.h"

namespace {

using files = ScratchDir;

TEST_F(files, text_mode_writes_cr_lf_and_reads_back) {
    int h = pc_create("menu.cfg", PC_READ_WRITE | PC_TEXT);
    ASSERT_GE(h, 3);
    EXPECT_EQ(pc_write(h, "one\ntwo\n\n", 9), 9);
    EXPECT_EQ(pc_close(h), 0);
    EXPECT_EQ(read_file("menu.cfg"), "one\r\ntwo\r\n\r\n");

    // Reading drops every CR and stops at Ctrl-Z, and fills the count across dropped bytes.
    write_file("dos.txt", "a\r\nb\rc\r\n\x1a"
                          "tail");
    h = pc_open("dos.txt", PC_READ | PC_TEXT);
    char buffer[16] = {};
    EXPECT_EQ(pc_read(h, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "a\nbc");
    EXPECT_EQ(pc_read(h, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '\n');
    EXPECT_EQ(pc_read(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(pc_seek(h, 0, PC_SEEK_CUR), 8);  // left at the Ctrl-Z
    EXPECT_EQ(pc_seek(h, 9, PC_SEEK_SET), 9);  // a seek goes past it again
    EXPECT_EQ(pc_read(h, buffer, sizeof buffer), 4);
    pc_close(h);

    // Binary handles leave every byte alone.
    h = pc_open("dos.txt", PC_READ);
    EXPECT_EQ(pc_read(h, buffer, sizeof buffer), 13);
    EXPECT_EQ(std::string(buffer, 13), "a\r\nb\rc\r\n\x1a"
                                       "tail");
    pc_close(h);
}

TEST(text_translation, both_directions) {
    std::string out;
    pc_text_to_dos("\nab\n\r\n", out);
    EXPECT_EQ(out, "\r\nab\r\n\r\r\n");
    out.clear();
    EXPECT_FALSE(pc_text_from_dos("\r\nab\r\r\n", out));
    EXPECT_EQ(out, "\nab\n");
    out.clear();
    EXPECT_TRUE(pc_text_from_dos("x\x1ay", out));
    EXPECT_EQ(out, "x");
}

TEST_F(files, sixty_four_bit_offsets) {
    int h = pc_create("big.dat");
    ASSERT_GE(h, 3);
    const int64_t far = (int64_t{5} << 30) + 7;  // past 4 GiB
    EXPECT_EQ(pc_write_at(h, "XY", 2, far), 2);
    EXPECT_EQ(pc_file_size(h), far + 2);
    char back[2];
    EXPECT_EQ(pc_read_at(h, back, 2, far), 2);
    EXPECT_EQ(std::string(back, 2), "XY");
    EXPECT_EQ(pc_seek(h, 0, PC_SEEK_CUR), 0);  // positioned transfers leave the position
    EXPECT_EQ(pc_seek(h, -1, PC_SEEK_END), far + 1);
    EXPECT_EQ(pc_read(h, back, 2), 1);
    EXPECT_EQ(pc_read_at(h, back, 2, far + 2), 0);  // at the end
    EXPECT_EQ(pc_read_at(h, back, 2, -1), -1);
    pc_close(h);
}

TEST_F(files, case_blind_lookup_of_existing_names) {
    write_file("Data/HOBRAVIN.HLP", "help");
    int h = pc_open("data\\hobravin.HLP", PC_READ);
    ASSERT_GE(h, 3);
    pc_close(h);
    EXPECT_EQ(pc_host_path("DATA/Hobravin.hlp"), dir + "/Data/HOBRAVIN.HLP");
    EXPECT_EQ(pc_host_path("C:\\" + dir.substr(1) + "\\data\\.\\x\\..\\HOBRAVIN.hlp"), dir + "/Data/HOBRAVIN.HLP");
    // A new file takes the name as given, in the directory found case-blind.
    h = pc_create("DATA\\New.Dat");
    ASSERT_GE(h, 3);
    pc_close(h);
    EXPECT_EQ(read_file("Data/New.Dat"), "");
    // Creating a name that exists in another case truncates that file, as on DOS.
    h = pc_create("data/hobravin.hlp");
    pc_close(h);
    EXPECT_EQ(read_file("Data/HOBRAVIN.HLP"), "");
    EXPECT_EQ(pc_delete("DATA\\NEW.DAT"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/Data/New.Dat"));
}

TEST_F(files, failures_are_returned) {
    errno = 0;
    EXPECT_EQ(pc_open("missing.dat", PC_READ), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc_delete("missing.dat"), -1);
    EXPECT_EQ(pc_open(".", PC_READ), -1);  // a directory is not a file
    EXPECT_EQ(pc_create("nodir\\x.dat"), -1);
    EXPECT_EQ(pc_open("Q:\\x.dat", PC_READ), -1);  // an unmapped drive
    char byte;
    EXPECT_EQ(pc_read(999, &byte, 1), -1);
    EXPECT_EQ(pc_close(999), -1);
}

// What DOS could not open is refused at once: a FIFO without a writer would hold the open for
// ever, so each open runs in a child that an alarm ends should it wait.
TEST_F(files, only_files_and_character_devices_open) {
    ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
    for (const int mode : {int{PC_READ}, int{PC_WRITE}, int{PC_READ_WRITE}, PC_READ | PC_TEXT}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            errno = 0;
            const int handle = pc_open("pipe.dat", mode);
            ::_exit(handle == -1 && errno == PC_NOT_A_FILE ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mode " << mode << ", status " << status;
    }
    // A character device still opens, and so does a file through a symbolic link.
    const int device = pc_open("/dev/null", PC_READ_WRITE);
    EXPECT_GE(device, 3);
    char byte;
    EXPECT_EQ(pc_read(device, &byte, 1), 0);
    pc_close(device);
    write_file("real.dat", "bytes");
    ASSERT_EQ(::symlink("real.dat", "link.dat"), 0);
    const int linked = pc_open("link.dat", PC_READ);
    ASSERT_GE(linked, 3);
    char bytes[8];
    EXPECT_EQ(pc_read(linked, bytes, sizeof bytes), 5);
    pc_close(linked);
}

}  // namespace

namespace {

TEST(streams, a_failed_write_is_reported_not_dropped) {
    int saved = dup(1);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    EXPECT_FALSE(pc_stream_failed(PC_STDOUT));
    pc_put(PC_STDOUT, "listing\n");
    pc_flush(PC_STDOUT);
    bool failed = pc_stream_failed(PC_STDOUT);
    int64_t later = pc_write(PC_STDOUT, "x", 1);  // and it stays failed
    pc_flush(PC_STDOUT);
    dup2(saved, 1);
    close(full);
    close(saved);
    EXPECT_TRUE(failed);
    EXPECT_EQ(later, -1);
}

}  // namespace
