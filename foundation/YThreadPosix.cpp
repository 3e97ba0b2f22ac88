#include "foundation/YThreadPosix.h"

#include <sched.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/YClassFactory.h"
#include "foundation/YLogger.h"

namespace {

constexpr char kThreadPosixLogTag[] = "ThreadPosix";
constexpr int32_t kThreadPosixLogLevel = 3;

// Every log line of this file goes through here: to the shared logger with the tag and the level.
void logThreadPosix(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void logThreadPosix(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments(kThreadPosixLogTag, nullptr, level, format, args);
    va_end(args);
}

}  // namespace

YThreadPosix::YThreadPosix(const char* name, bool managed) : m_managed(managed) {
    m_name = name;
}

YThreadPosix::~YThreadPosix() {
    lock();
    const bool release = m_started && !m_joinedOrDetached;
    m_joinedOrDetached = true;
    const pthread_t systemThread = m_systemThread;
    unlock();
    if (!release)
        return;
    if (pthread_equal(pthread_self(), systemThread)) {
        pthread_detach(systemThread);
        return;
    }
    if (const int error = pthread_join(systemThread, nullptr))
        logThreadPosix(kThreadPosixLogLevel, "join %x error %d", static_cast<unsigned>(systemThread), error);
}

YSmartPtr<YThreadBodySelector> YThreadPosix::selector() {
    lock();
    YSmartPtr<YThreadBodySelector> selector = m_selector;
    unlock();
    return selector;
}

YResult YThreadPosix::setPriority(int32_t priority) {
    lock();
    YResult result = kYResultOK;
    if (!m_started)
        m_priority = priority;
    else
        result = applyPriority(priority);
    unlock();
    return result;
}

YResult YThreadPosix::applyPriority(int32_t priority) {
    sched_param parameters{};
    parameters.sched_priority = priority == 0 ? sched_get_priority_max(SCHED_RR) : 0;
    // Once the body has finished and the system thread was detached or joined, its handle may
    // name a thread that is gone: report it as the system would (no such thread) without using it.
    const int error = isFinished(this) && m_joinedOrDetached
                          ? ESRCH
                          : pthread_setschedparam(m_systemThread, SCHED_RR, &parameters);
    if (error) {
        logThreadPosix(kThreadPosixLogLevel, "YThread::setPriority %d error %d", priority, error);
        return kYResultFail;
    }
    return kYResultOK;
}

void YThreadPosix::setSelector(YThreadBodySelector* selector) {
    lock();
    m_selector = selector;
    unlock();
}

void YThreadPosix::setName(const char* name) {
    m_name = name;
}

void YThreadPosix::start() {
    lock();
    if (m_started) {
        unlock();
        return;
    }
    Y_ASSERT(!m_managed || m_selector);
    if (m_managed) {
        if (m_selector)
            m_selector->retainTarget();
        YClassFactory::shared()->registerThread(this);
    }
    // The body's reference, taken here rather than on the new thread so that a caller dropping its
    // own reference right after start cannot destroy the object before the body runs.
    retain();
    const int error = pthread_create(&m_systemThread, nullptr, threadMain, this);
    if (error) {
        char buffer[128];
        logThreadPosix(kThreadPosixLogLevel, "failed to create thread with reason %s",
                       strerror_r(error, buffer, sizeof(buffer)));
        // Undo what the body would have undone; the caller still holds a reference.
        if (m_managed) {
            if (m_selector)
                m_selector->releaseTarget();
            YClassFactory::shared()->unregisterThread(this);
        }
        release();
        unlock();
        return;
    }
    m_started = true;
    // The name is given by the body itself (see runBody); the priority is applied from here, while
    // the lock still keeps the body from reaching its selector.
    if (m_priority != 1)
        (void)applyPriority(m_priority);
    unlock();
}

void* YThreadPosix::threadMain(void* argument) {
    static_cast<YThreadPosix*>(argument)->runBody();
    // Only the key is touched here: the object may be gone.
    setCurrentThread(nullptr);
    return nullptr;
}

// On the new thread, holding the reference that start took for it. start holds the lock until
// the priority is applied, and the name is given here, so the selector runs with both in place.
void YThreadPosix::runBody() {
    lock();
    YSmartPtr<YThreadBodySelector> selector = m_selector;
    const bool managed = m_managed;
    const char* name = m_name;
    unlock();

    // Named from the thread itself: the system then sets it in one call, where naming another
    // thread opens and writes that thread's entry under /proc. The result is not checked: a name
    // longer than 15 bytes is refused and the system thread keeps the name it inherited.
    if (name)
        (void)pthread_setname_np(pthread_self(), name);

    setCurrentThread(this);
    if (selector)
        selector->perform();

    if (managed) {
        if (selector)
            selector->releaseTarget();
        setFinished();
        detachIfNotJoined();
        YClassFactory::shared()->unregisterThread(this);
    } else {
        setFinished();
        detachIfNotJoined();
    }
    selector.reset();
    // May be the last reference: the object is then destroyed here, on its own thread, while the
    // key still names it (so code run by the destruction still sees its thread's name).
    release();
}

void YThreadPosix::detachIfNotJoined() {
    lock();
    if (!m_joinedOrDetached) {
        m_joinedOrDetached = true;
        pthread_detach(m_systemThread);
    }
    unlock();
}

void YThreadPosix::join() {
    lock();
    const bool wasJoinedOrDetached = m_joinedOrDetached;
    const bool started = m_started;
    // Claimed only for a started thread: a join before start must not stop the body from
    // detaching later.
    if (started)
        m_joinedOrDetached = true;
    const pthread_t systemThread = m_systemThread;
    unlock();
    if (wasJoinedOrDetached || !started) {
        logThreadPosix(kThreadPosixLogLevel, "skipping join %d created %d joined", static_cast<int>(started),
                       static_cast<int>(wasJoinedOrDetached));
        return;
    }
    if (const int error = pthread_join(systemThread, nullptr))
        logThreadPosix(kThreadPosixLogLevel, "join %x error %d", static_cast<unsigned>(systemThread), error);
}

bool YThreadPosix::isJoinedOrDetached() {
    lock();
    const bool joinedOrDetached = m_joinedOrDetached;
    unlock();
    return joinedOrDetached;
}
