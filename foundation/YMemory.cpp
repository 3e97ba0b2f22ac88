/*
 * Forwards allocation to the C library and skips zeroing when the length is zero, so block is then
 * never touched.
 */
#include "foundation/YMemory.h"

#include <cstdlib>
#include <cstring>

void* yMalloc(size_t size) {
    return std::malloc(size);
}

void* yRealloc(void* block, size_t size) {
    return std::realloc(block, size);
}

void yFree(void* block) {
    std::free(block);
}

void yMemZero(void* block, size_t length) {
    if (length)
        std::memset(block, 0, length);
}
