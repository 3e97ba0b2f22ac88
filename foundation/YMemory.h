#pragma once

#include <cstddef>

// Thin layer over the system allocator. Every framework object is allocated with yMalloc and freed
// with yFree (see YObject's operator new/delete). Exhaustion is reported only by a null result.
void* yMalloc(size_t size);
void* yRealloc(void* block, size_t size);
void yFree(void* block);
void yMemZero(void* block, size_t length);
