#pragma once

// Impossible states trap in debug builds. Never for input from peers, files or users: those get a
// result code.
#ifdef NDEBUG
#define Y_ASSERT(cond) ((void)0)
#else
#include <cassert>
#define Y_ASSERT(cond) assert(cond)
#endif
