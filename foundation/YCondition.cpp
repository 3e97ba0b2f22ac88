#include "foundation/YCondition.h"

#include <cerrno>
#include <cstdint>

#include "foundation/YMutex.h"

YCondition::YCondition() {
    pthread_cond_init(&m_condition, nullptr);
}

YCondition::~YCondition() {
    pthread_cond_destroy(&m_condition);
}

timespec YCondition::deadlineForTimeout(const timeval& now, double timeoutSeconds) {
    const uint64_t nowMilliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
    // The cap keeps the conversion defined (a double at or beyond 2^64 does not convert) and the
    // sum below the signed range of time_t.
    constexpr double kMaxTimeoutMilliseconds = 9.2e18 - 1e13;
    const double timeoutMilliseconds = timeoutSeconds * 1000;
    // Written as "not below" so that a NaN time-out takes the cap as well.
    const uint64_t addedMilliseconds = !(timeoutMilliseconds < kMaxTimeoutMilliseconds)
                                           ? static_cast<uint64_t>(kMaxTimeoutMilliseconds)
                                           : static_cast<uint64_t>(timeoutMilliseconds);
    const uint64_t deadline = nowMilliseconds + addedMilliseconds;
    timespec result;
    result.tv_sec = static_cast<time_t>(deadline / 1000);
    result.tv_nsec = static_cast<long>((deadline % 1000) * 1000000);
    return result;
}

YResult YCondition::waitWithTimeout(YRecursiveMutex* mutex, double timeoutSeconds) {
    if (timeoutSeconds < 0) {
        pthread_cond_wait(&m_condition, mutex->native());
        return kYResultOK;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    const timespec deadline = deadlineForTimeout(now, timeoutSeconds);
    const int error = pthread_cond_timedwait(&m_condition, mutex->native(), &deadline);
    if (error == 0)
        return kYResultOK;
    if (error == ETIMEDOUT)
        return kYResultTimeout;
    return kYResultFail;
}

YResult YCondition::waitWithTimeout(YMutex* mutex, double timeoutSeconds) {
    return waitWithTimeout(mutex->mutex(), timeoutSeconds);
}

void YCondition::broadcast() {
    pthread_cond_broadcast(&m_condition);
}
