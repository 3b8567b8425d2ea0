#include "errors/db_error.h"
#include "db_fixture.h"

namespace {

class db_error_codes : public db_fixture {};

int hook_runs = 0;
void count_hook_run() {
    ++hook_runs;
    std::fprintf(stderr, "hook %d\n", hook_runs);
    // A fatal end inside the hook must not run it again.
    db_fatal_error(DB_DISK_IO_ERROR);
}

TEST_F(db_error_codes, messages_in_code_order) {
    const std::array<const char*, 8> messages = {"Record not found",  "No prior record",       "End of file",
                                                 "Beginning of file", "Record already exists", "Not enough memory",
                                                 "Index corrupted",   "Disk i/o error"};
    for (int code = 1; code <= 8; ++code) EXPECT_STREQ(db_error_message(code), messages[static_cast<size_t>(code - 1)]);
    EXPECT_EQ(db_error_message(0), nullptr);
    EXPECT_EQ(db_error_message(9), nullptr);
}

// Codes 1, 3, 4 and 5 show their message and return; 2, 6, 7 and 8 end the program with status 1,
// through the fatal-end hook, once.
TEST_F(db_error_codes, only_the_fatal_codes_end_the_program) {
    for (int code = 1; code <= 8; ++code) {
        const bool fatal = code == 2 || code >= 6;
        const child_result child = run_in_child(dir, [&] {
            db_fatal_end_hook = count_hook_run;
            db_error = code;
            report_db_error();
            std::fprintf(stderr, "returned\n");
        });
        EXPECT_EQ(child.status, fatal ? 1 : 0) << code;
        EXPECT_EQ(child.err, fatal ? "hook 1\n" : "returned\n") << code;
        EXPECT_NE(child.out.find(db_error_message(code)), std::string::npos) << code << ": " << child.out;
    }
}

}  // namespace
