#pragma once
// How far a rebuild has got, shown after its "Indexing" line when standard output is a terminal
// and the rebuild has taken more than a second; erased again before anything else is written.

#include <cstdint>

namespace progress {

extern bool wanted;  // standard output is a terminal: the progress is shown

// The rebuild of a file begins: the progress shows a second from now.
void start();

// Takes the progress off the line, before anything else is written.
void erase();

// The rebuild has got to the record at the address, of last_address records.
void update(int32_t address, int32_t last_address);

}  // namespace progress
