/*
 * Keeps a program's data apart from other text printed to standard output: between begin and end
 * that text goes to standard error, while data is written to the returned descriptor. On a console
 * nothing is redirected.
 */
#include "tools/csv/engine_messages.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "cli/cli.h"
#include "platform/streams.h"

namespace {

int kept_output = STDOUT_FILENO;
const char* tool_name = "";

}  // namespace

int engine_messages_begin(const char* program) {
    end_fatal_message_lines();
    tool_name = program;
    if (pc_stream_is_console(PC_STDOUT)) return kept_output;
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        pc_printf(PC_STDERR, "%s: cannot keep standard output apart: %s\n", program, std::strerror(errno));
        pc_exit(2);
    }
    kept_output = fd;
    return kept_output;
}

void engine_messages_end() {
    // Flushed before the switch, or buffered text would land in the data.
    pc_flush(PC_STDOUT);
    if (kept_output != STDOUT_FILENO && dup2(kept_output, STDOUT_FILENO) < 0) {
        pc_printf(PC_STDERR, "%s: cannot put standard output back: %s\n", tool_name, std::strerror(errno));
        pc_exit(1);
    }
}
