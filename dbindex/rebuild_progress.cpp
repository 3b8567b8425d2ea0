/*
 * Keeps one counter text on the current line by backing over its last version and writing the
 * next. Starting a rebuild sets the earliest time to draw, updates redraw at intervals, and
 * erasing clears the text for other output. They share the length last written, zero when nothing
 * is shown.
 */
#include "dbindex/rebuild_progress.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/streams.h"

namespace progress {

bool wanted = false;

namespace {

using clock = std::chrono::steady_clock;
constexpr auto DELAY = std::chrono::seconds(1);
constexpr auto INTERVAL = std::chrono::milliseconds(200);
constexpr int32_t CHECK_EVERY = 1024;  // records between looks at the clock

clock::time_point started, next_update;
size_t shown_length = 0;

}  // namespace

void start() {
    started = clock::now();
    next_update = started + DELAY;
}

void erase() {
    if (shown_length == 0) return;
    const std::string back(shown_length, '\b');
    // Backspaces only move the cursor: blanks cover the text, then the second run returns to its
    // start.
    pc_put(PC_STDOUT, back + std::string(shown_length, ' ') + back);
    pc_flush(PC_STDOUT);
    shown_length = 0;
}

void update(int32_t address, int32_t last_address) {
    if (!wanted || address % CHECK_EVERY != 0) return;
    const auto now = clock::now();
    if (now < next_update) return;
    next_update = now + INTERVAL;
    char text[64];
    // Widened before multiplying: in 32 bits, address * 100 would overflow from record 21,474,837
    // on.
    const int length = std::snprintf(text, sizeof text, " %ld of %ld records (%ld%%)", static_cast<long>(address),
                                     static_cast<long>(last_address),
                                     static_cast<long>(static_cast<int64_t>(address) * 100 / last_address));
    const std::string back(shown_length, '\b');
    // The new text is never shorter than the one it overwrites: the counts only grow.
    pc_put(PC_STDOUT, back + std::string(text, static_cast<size_t>(length)));
    pc_flush(PC_STDOUT);
    shown_length = static_cast<size_t>(length);
}

}  // namespace progress
