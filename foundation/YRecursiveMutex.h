#pragma once

#include <pthread.h>

#include "foundation/YThreadSafety.h"

// The mutex every framework object guards its state with: recursive, so a method may call another
// of the same object with the lock held. Statically initialised and never torn down (a glibc mutex
// holds no resources): a global one is usable before main and in the last exit handlers. Not
// copyable or movable; must be unlocked when its memory goes.
// Hold it for a scope with YLocker; lock()/unlock() pair up across a wait or a hand-over.
class Y_CAPABILITY("mutex") YRecursiveMutex {
public:
    constexpr YRecursiveMutex() = default;
    YRecursiveMutex(const YRecursiveMutex&) = delete;
    YRecursiveMutex& operator=(const YRecursiveMutex&) = delete;

    void lock() Y_ACQUIRE() { pthread_mutex_lock(&m_mutex); }
    void unlock() Y_RELEASE() { pthread_mutex_unlock(&m_mutex); }
    // True when the calling thread now holds the mutex (once more).
    bool tryLock() Y_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&m_mutex) == 0; }

    // The POSIX mutex, for a condition variable's wait only.
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};
