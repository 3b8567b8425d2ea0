#include "tools/csv/engine_messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/streams.h"

namespace {

int kept_output = STDOUT_FILENO;
bool engine_running = false;
const char* tool_name = "";

void end_fatal_message()
{
    if (engine_running)
        pc_put(PC_STDERR, "\n");
}

}  // namespace

int engine_messages_begin(const char* program)
{
    [[maybe_unused]] static const int at_exit = std::atexit(end_fatal_message);
    tool_name = program;
    engine_running = true;
    if (pc_stream_is_console(PC_STDOUT))
        return kept_output;
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        engine_running = false;
        pc_printf(PC_STDERR, "%s: cannot keep standard output apart: %s\n", program, std::strerror(errno));
        pc_exit(2);
    }
    kept_output = fd;
    return kept_output;
}

void engine_messages_end()
{
    engine_running = false;
    pc_flush(PC_STDOUT);
    if (kept_output != STDOUT_FILENO && dup2(kept_output, STDOUT_FILENO) < 0) {
        pc_printf(PC_STDERR, "%s: cannot put standard output back: %s\n", tool_name, std::strerror(errno));
        pc_exit(1);
    }
}
