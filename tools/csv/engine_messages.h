#pragma once
// The engine's messages in the tools: the database layers speak on standard output (the message
// line, the name of an index file) and on standard error (a data file they cannot use), each
// message begun with a line feed and not ended with one, as on DOS. A tool whose standard output
// is redirected keeps that file for its own output, and the message of a fatal end is ended with a
// line feed (end_fatal_message_lines), so that nothing runs on into what comes next.

// From here on the engine's messages go to standard error (unless standard output is the console,
// where they show as they always did). Returns the descriptor that leads to the real standard
// output.
int engine_messages_begin(const char* program);

// Standard output is itself again.
void engine_messages_end();
