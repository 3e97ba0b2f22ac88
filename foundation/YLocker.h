#pragma once

#include "foundation/YRecursiveMutex.h"

// Holds a mutex locked for a scope. unlock() and lock() let the holder give the mutex up around a
// call that must run without it (a callback, a blocking wait) and take it back; the destructor
// unlocks only when the mutex is held.
//
// Clang's lock analysis follows a holder within one function only: a function that takes a
// YLocker& and unlocks it is marked Y_NO_THREAD_SAFETY_ANALYSIS, and says in its comment what it
// does with the lock.
class Y_SCOPED_CAPABILITY YLocker {
public:
    explicit YLocker(YRecursiveMutex* mutex) Y_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->lock(); }
    explicit YLocker(YRecursiveMutex& mutex) Y_ACQUIRE(mutex) : YLocker(&mutex) {}
    ~YLocker() Y_RELEASE() {
        if (m_locked)
            m_mutex->unlock();
    }
    YLocker(const YLocker&) = delete;
    YLocker& operator=(const YLocker&) = delete;

    void unlock() Y_RELEASE() {
        m_mutex->unlock();
        m_locked = false;
    }
    void lock() Y_ACQUIRE() {
        m_mutex->lock();
        m_locked = true;
    }

private:
    YRecursiveMutex* m_mutex;
    bool m_locked = true;
};
