#pragma once

#include <pthread.h>

// Initialises a recursive pthread mutex: the kind every framework object guards its state with, so
// that a method may call another of the same object with the lock held.
inline void yInitRecursiveMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Holds a pthread mutex locked for a scope. unlock() and lock() let the holder give the mutex up
// around a call that must run without it (a callback, a blocking wait) and take it back; the
// destructor unlocks only when the mutex is held.
class YLocker {
public:
    explicit YLocker(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~YLocker() {
        if (m_locked)
            pthread_mutex_unlock(m_mutex);
    }
    YLocker(const YLocker&) = delete;
    YLocker& operator=(const YLocker&) = delete;

    void unlock() {
        pthread_mutex_unlock(m_mutex);
        m_locked = false;
    }
    void lock() {
        pthread_mutex_lock(m_mutex);
        m_locked = true;
    }

private:
    pthread_mutex_t* m_mutex;
    bool m_locked = true;
};
