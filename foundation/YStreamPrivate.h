#include "foundation/YLocker.h"
#pragma once

#include <pthread.h>

// Helpers shared by the stream sources of this folder.

// Initialises `mutex` as a recursive mutex (the type of every stream lock).
inline void yStreamInitRecursiveMutex(pthread_mutex_t* mutex) {
    yInitRecursiveMutex(mutex);
}

// Holds a pthread mutex for one scope.
class YStreamLockHolder {
public:
    explicit YStreamLockHolder(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~YStreamLockHolder() { pthread_mutex_unlock(m_mutex); }
    YStreamLockHolder(const YStreamLockHolder&) = delete;
    YStreamLockHolder& operator=(const YStreamLockHolder&) = delete;

private:
    pthread_mutex_t* m_mutex;
};
