#include "foundation/YLocker.h"
#pragma once

#include <pthread.h>

// Helpers shared by the stream sources of this folder.

// Initialises `mutex` as a recursive mutex (the type of every stream lock).
inline void yStreamInitRecursiveMutex(pthread_mutex_t* mutex) {
    yInitRecursiveMutex(mutex);
}

// The stream lock held for a scope.
using YStreamLockHolder = YLocker;
