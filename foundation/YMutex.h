#pragma once

#include <pthread.h>

#include "foundation/YInherits.h"

// A POSIX mutex of the recursive type wrapped in an object, so that it can be held by reference
// and kept in collections (the TLS locking set-up makes one per lock the TLS library asks for).
// No operations of its own: users lock and unlock mutex() directly, on any thread, and may lock it
// again on the thread that holds it. The mutex must be unlocked when the last reference goes.
Y_STATICS(YMutex);

class YMutex : public YInherits<YObject, YMutex_statics::typeNameVal> {
public:
    YMutex();
    ~YMutex() override;

    // The object's own mutex, valid for the object's life.
    pthread_mutex_t* mutex() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};
