#pragma once
// Scratch buffers of the database layer: taken for one operation, released at its end. An
// exhausted heap is fatal (code 6).

#include <cstddef>
#include <memory>
#include <new>

#include "db/db_error.h"

inline std::unique_ptr<char[]> db_scratch(size_t size) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) db_fatal_error(DB_NO_MEMORY);
    return buffer;
}
