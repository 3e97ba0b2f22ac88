#pragma once

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"

// A recursive mutex wrapped in an object, so that it can be held by reference and kept in
// collections (the TLS locking set-up makes one per lock the TLS library asks for). No operations
// of its own: users lock and unlock mutex() directly, on any thread, and may lock it again on the
// thread that holds it. The mutex must be unlocked when the last reference goes.
Y_STATICS(YMutex);

class YMutex : public YInherits<YObject, YMutex_statics::typeNameVal> {
public:
    YMutex() = default;

    // The object's own mutex, valid for the object's life.
    YRecursiveMutex* mutex() { return &m_mutex; }

private:
    YRecursiveMutex m_mutex;
};
