// The engine's messages in a program without a console (the index manager alone, a benchmark):
// each is one line on standard error (a DOS text stream, so CR LF), and the fatal codes still end
// the program with status 1.

#include <gtest/gtest.h>

#include "errors/db_error.h"
#include "platform/streams.h"

namespace {

TEST(errors_without_a_console, a_message_is_a_line_on_standard_error) {
    EXPECT_EXIT(
        {
            db_error = DB_INDEX_CORRUPTED;
            report_db_error();
        },
        testing::ExitedWithCode(1), "Index corrupted\r\n");
    EXPECT_EXIT(
        {
            db_error = DB_END_OF_FILE;
            report_db_error();
            pc_put(PC_STDERR, "returned\n");
            pc_exit(0);
        },
        testing::ExitedWithCode(0), "End of file\r\nreturned\r\n");
}

}  // namespace
