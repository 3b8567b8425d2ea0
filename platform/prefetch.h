#pragma once
// Bytes asked for before they are read, without waiting for them: for reads whose places are
// known some steps ahead (the records of a batch, the nodes of an index's look ahead), so that
// they come in side by side rather than one after the other.

#include <cstddef>

inline constexpr size_t CACHE_LINE = 64;

inline void ask_for_bytes(const void* bytes, size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    for (size_t at = 0; at < size; at += CACHE_LINE) __builtin_prefetch(p + at);
}

// The same for bytes that are about to be changed.
inline void ask_for_bytes_to_change(const void* bytes, size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    for (size_t at = 0; at < size; at += CACHE_LINE) __builtin_prefetch(p + at, 1);
}
