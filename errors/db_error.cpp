#include "errors/db_error.h"

#include <array>

#include "platform/streams.h"

int db_error = 0;
void (*db_fatal_end_hook)() = nullptr;
void (*db_fatal_message_end_hook)() = nullptr;
void (*db_message_hook)(const char*) = nullptr;

namespace {

constexpr std::array<const char*, 8> db_messages = {
    "Record not found",      "No prior record",   "End of file",     "Beginning of file",
    "Record already exists", "Not enough memory", "Index corrupted", "Disk i/o error",
};

constexpr std::array<int, 8> db_fatal = {0, 1, 0, 0, 0, 1, 1, 1};

}  // namespace

const char* db_error_message(int code) {
    if (code < 1 || code > 8) return nullptr;
    return db_messages[static_cast<size_t>(code - 1)];
}

void report_db_error() {
    const int code = db_error;
    // A number outside 1..8 is not ours (nothing should leave one); it is neither shown nor fatal.
    const char* text = db_error_message(code);
    if (text == nullptr) return;
    if (db_message_hook != nullptr) {
        db_message_hook(text);
    } else {
        pc_put(PC_STDERR, text);
        pc_put(PC_STDERR, "\n");
    }
    if (db_fatal[static_cast<size_t>(code - 1)] != 0) db_fatal_end();
}

void db_fatal_end() {
    // A fatal end leaves the index files marked open: a stop due meanwhile must not close them.
    pc_set_stop_hook(nullptr);
    // The hook runs once: a failure inside it must not come back here for ever.
    if (auto hook = db_fatal_end_hook) {
        db_fatal_end_hook = nullptr;
        hook();
    }
    if (auto end = db_fatal_message_end_hook) {
        db_fatal_message_end_hook = nullptr;
        end();
    }
    pc_exit(1);
}

void db_fatal_error(int code) {
    db_error = code;
    report_db_error();
    // Only fatal codes come here; should a caller pass another, the end is still an end.
    db_fatal_end();
}
