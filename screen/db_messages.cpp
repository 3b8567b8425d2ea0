// Linked into every program that shows the engine's messages on the console: each message of
// report_db_error goes to the message line with the bell, as the database programs have always
// shown it. It is set before main, so that no fatal end of any layer can come before it.
#include "errors/db_error.h"
#include "screen/console.h"

namespace {

[[maybe_unused]] const bool on_the_message_line = (db_message_hook = error_message, true);

}  // namespace
