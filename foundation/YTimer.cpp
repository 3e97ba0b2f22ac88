/*
 * Builds a repeating timer out of single delayed armings. scheduledTimer makes the first one, and
 * fire performs the selector and then arms again, so at most one arming made here is pending at a
 * time. The invalidated flag is tested under the lock both before and after the selector runs.
 */
#include "foundation/YTimer.h"

#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"

YTimer::YTimer(YTimerSelector* selector, bool repeats, YObject* userInfo, double interval)
    : m_interval(interval), m_selector(selector), m_repeats(repeats), m_userInfo(userInfo) {}

YTimer::~YTimer() {
    m_userInfo.reset();
    m_selector.reset();
}

YSmartPtr<YTimer> YTimer::scheduledTimer(YTimerSelector* selector,
                                         bool repeats,
                                         YObject* userInfo,
                                         double interval) {
    YSmartPtr<YTimer> timer(new YTimer(selector, repeats, userInfo, interval));
    timer->arm();
    return timer;
}

void YTimer::arm() {
    YSmartPtr<YSelectorWithTarget> arming(new YBoundSelector<void, YTimer>(this, &YTimer::fire));
    YRunLoop::performOnRunLoopAfterDelay(arming, nullptr, m_interval);
}

void YTimer::fire() {
    m_lock.lock();
    if (m_invalidated || !m_selector) {
        m_lock.unlock();
        return;
    }
    // This local reference keeps the selector alive for the call once the lock is released.
    YSmartPtr<YTimerSelector> selector = m_selector;
    m_lock.unlock();
    selector->perform(YSmartPtr<YTimer>(this));
    m_lock.lock();
    // Tested again because the selector or another thread may have invalidated the timer
    // meanwhile.
    if (m_repeats && !m_invalidated)
        arm();
    m_lock.unlock();
}

void YTimer::invalidate() {
    m_lock.lock();
    m_invalidated = true;
    m_lock.unlock();
}

bool YTimer::isValid() {
    m_lock.lock();
    bool valid = !m_invalidated;
    m_lock.unlock();
    return valid;
}

YSmartPtr<YObject> YTimer::userInfo() {
    m_lock.lock();
    YSmartPtr<YObject> info = m_userInfo;
    m_lock.unlock();
    return info;
}
