#pragma once

#include <cstddef>

// Per-thread spare heap blocks of a few small sizes, for objects made and released at a high rate
// (short channel messages and the data they are encoded into): a block given back on a thread is
// kept by that thread and handed out again by its next request of the same size class, so such an
// object costs no allocation once its thread has spares.
//
// Requests of up to kYSpareBlockLimit bytes are rounded up to one of four size classes; larger
// ones go straight to yMalloc and yFree. A thread keeps at most a few blocks of each class and
// frees the rest, and frees its spares when it ends (a block given back after that is freed at
// once). A block may be given back on another thread than the one that took it: it then becomes a
// spare of that thread. Each thread only touches its own spares, so nothing is locked.
//
// Under AddressSanitizer a spare is poisoned while it waits, so that a use of a released object
// is still reported.

constexpr size_t kYSpareBlockLimit = 640;

// A block of at least size bytes, aligned as yMalloc aligns. Heap exhaustion is fatal.
void* ySpareBlockTake(size_t size);
// Ends the use of a block taken with ySpareBlockTake and the same size.
void ySpareBlockGive(void* block, size_t size);
