#pragma once
// The threaded rebuild of a database file's indexes. The indexes after the first are built by
// threads of their own, one per index: the main thread reads the records and inserts their
// primary keys, which alone can refuse a record, and hands the keys of each record it keeps to
// every other index's thread through a ring of that index. Each index takes its keys in storage
// order, as on one thread, so each file comes out the same. The lines naming the records kept
// out are written in the order one thread would write them, and a worker's fatal end is the main
// thread's, after every worker has stopped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace workers {

// Starts a worker for each index of the file after the first; ends the program with "Not enough
// memory" when the host has no room for a ring or a thread.
void start(int file);

// Hands the keys of a record that the primary index took to the workers.
void hand_over(int file, const char* record, int32_t address);

// A record kept out: its line, on standard error once every worker has taken the records before it.
void leave_out(std::string line);

// The end of the file's records: the workers finish and are gone.
void stop();

// Before any fatal end of the main thread: no worker writes after it.
void halt();

}  // namespace workers
