#pragma once
// Scratch buffers of the database layer: taken for one operation, released at its end. An
// exhausted heap is fatal (code 6).

#include <cstddef>
#include <memory>
#include <new>

#include "errors/db_error.h"

template <class T = char>
std::unique_ptr<T[]> db_scratch(size_t count) {
    std::unique_ptr<T[]> buffer(new (std::nothrow) T[count]);
    if (!buffer) db_fatal_error(DB_NO_MEMORY);
    return buffer;
}
