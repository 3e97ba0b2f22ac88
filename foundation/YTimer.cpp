#include "foundation/YTimer.h"

#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"

YTimer::YTimer(YTimerSelector* selector, bool repeats, YObject* userInfo, double interval)
    : m_interval(interval), m_selector(selector), m_repeats(repeats), m_userInfo(userInfo) {
    yInitRecursiveMutex(&m_lock);
}

YTimer::~YTimer() {
    m_userInfo.reset();
    m_selector.reset();
    pthread_mutex_destroy(&m_lock);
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
    pthread_mutex_lock(&m_lock);
    if (m_invalidated || !m_selector) {
        pthread_mutex_unlock(&m_lock);
        return;
    }
    YSmartPtr<YTimerSelector> selector = m_selector;
    pthread_mutex_unlock(&m_lock);
    selector->perform(YSmartPtr<YTimer>(this));
    pthread_mutex_lock(&m_lock);
    if (m_repeats && !m_invalidated)
        arm();
    pthread_mutex_unlock(&m_lock);
}

void YTimer::invalidate() {
    pthread_mutex_lock(&m_lock);
    m_invalidated = true;
    pthread_mutex_unlock(&m_lock);
}

bool YTimer::isValid() {
    pthread_mutex_lock(&m_lock);
    bool valid = !m_invalidated;
    pthread_mutex_unlock(&m_lock);
    return valid;
}

YSmartPtr<YObject> YTimer::userInfo() {
    pthread_mutex_lock(&m_lock);
    YSmartPtr<YObject> info = m_userInfo;
    pthread_mutex_unlock(&m_lock);
    return info;
}
