#pragma once

#include <pthread.h>

#include "foundation/YCondition.h"
#include "foundation/YInherits.h"
#include "foundation/YLocker.h"
#include "foundation/YSmartPtr.h"

// The multichannel writer's mutex, its condition and its woken flag, in an object of their own
// so that channel streams can wake the writer without holding it: a stream keeps a reference to
// this record, never to the writer, and wakes it after its own lock is released. The writer's
// thread sleeps on the condition with the mutex, which is the writer's one mutex.
Y_STATICS(VKPMultichannelWake);

class VKPMultichannelWake final : public YInherits<YObject, VKPMultichannelWake_statics::typeNameVal> {
public:
    VKPMultichannelWake() : m_condition(new YCondition) { yInitRecursiveMutex(&m_mutex); }
    ~VKPMultichannelWake() override { pthread_mutex_destroy(&m_mutex); }

    pthread_mutex_t* mutex() { return &m_mutex; }
    YCondition* condition() { return m_condition.get(); }

    // Any thread, without a stream's lock held.
    void wake() {
        YLocker hold(&m_mutex);
        m_woken = true;
        m_condition->broadcast();
    }
    // Under the mutex.
    bool woken() const { return m_woken; }
    void clearWoken() { m_woken = false; }

private:
    pthread_mutex_t m_mutex;
    YSmartPtr<YCondition> m_condition;
    bool m_woken = false;
};
