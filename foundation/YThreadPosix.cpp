#include "foundation/YThreadPosix.h"

#include <sched.h>
#include <sys/prctl.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/YClassFactory.h"
#include "foundation/YCondition.h"
#include "foundation/YLogger.h"
#include "foundation/YThreadParkingPrivate.h"

namespace {

constexpr char kThreadPosixLogTag[] = "ThreadPosix";
constexpr int32_t kThreadPosixLogLevel = 3;
// The system keeps at most this many bytes of a thread's name.
constexpr size_t kSystemNameLength = 15;
// What a parked system thread is called while it waits: no object's name.
constexpr char kParkedThreadName[] = "parked thread";

// False on a system thread that a real-time thread created (it inherited that scheduling).
thread_local bool t_ordinarySystemThread = true;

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

// The body holds a reference until it has claimed its system thread, so a started object is
// always joined or detached by the time its last reference goes; the system thread itself is never
// joined (it may be serving another object by now).
YThreadPosix::~YThreadPosix() {
    lock();
    Y_ASSERT(!m_started || m_joinedOrDetached);
    m_joinedOrDetached = true;
    unlock();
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
    m_schedulingChanged = true;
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

bool YThreadPosix::callerHasOrdinaryScheduling() {
    if (!t_ordinarySystemThread)
        return false;
    YThread* current = currentThreadNoRetain();
    return !current || !static_cast<YThreadPosix*>(current)->m_schedulingChanged;
}

void YThreadPosix::start() {
    const bool ordinary = callerHasOrdinaryScheduling();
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
    m_ordinaryStart = ordinary;
    // The body's reference, taken here rather than on the new thread so that a caller dropping its
    // own reference right after start cannot destroy the object before the body runs.
    retain();
    bool handedOff = false;
    if (ordinary && YThreadParking::mayHaveParked()) {
        // What a new system thread would inherit from this one.
        YThreadHandOff handOff;
        handOff.thread = this;
        pthread_sigmask(SIG_BLOCK, nullptr, &handOff.signalMask);
        if (!m_name || strlen(m_name) > kSystemNameLength)
            prctl(PR_GET_NAME, handOff.inheritedName, 0, 0, 0);
        handedOff = YThreadParking::handOff(handOff, &m_systemThread);
    }
    int error = 0;
    if (!handedOff) {
        // Detached from the start: the thread may outlive this object's body, parked, and a join
        // waits for the body's end instead.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        error = pthread_create(&m_systemThread, &attributes, threadMain, this);
        pthread_attr_destroy(&attributes);
    }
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

// A system thread's life: the body it was created for, then, while it may, parked between the
// bodies of later objects.
void* YThreadPosix::threadMain(void* argument) {
    YThreadPosix* thread = static_cast<YThreadPosix*>(argument);
    thread->lock();
    t_ordinarySystemThread = thread->m_ordinaryStart;
    thread->unlock();
    YThreadParking::Slot slot;
    const char* inheritedName = nullptr;
    // Only the key and the slot are touched after a body: its object may be gone.
    while (thread->runBody(inheritedName) && YThreadParking::park(&slot)) {
        pthread_sigmask(SIG_SETMASK, &slot.handOff.signalMask, nullptr);
        thread = slot.handOff.thread;
        inheritedName = slot.handOff.inheritedName[0] ? slot.handOff.inheritedName : nullptr;
        errno = 0;
    }
    return nullptr;
}

// On the system thread, holding the reference that start took for it. start holds the lock until
// the priority is applied, and the name is given here, so the selector runs with both in place.
bool YThreadPosix::runBody(const char* inheritedName) {
    lock();
    YSmartPtr<YThreadBodySelector> selector = m_selector;
    const bool managed = m_managed;
    const char* name = m_name;
    unlock();

    // Named from the thread itself: the system then sets it in one call, where naming another
    // thread opens and writes that thread's entry under /proc. A name longer than 15 bytes is
    // refused and the system thread keeps the name it inherited (given again when it is reused).
    if ((!name || pthread_setname_np(pthread_self(), name) != 0) && inheritedName)
        (void)pthread_setname_np(pthread_self(), inheritedName);

    setCurrentThread(this);
    if (selector)
        selector->perform();

    if (managed && selector)
        selector->releaseTarget();
    setFinished();
    // No priority is applied once the system thread is claimed, so this answer is final.
    const bool detached = detachIfNotJoined();
    const bool reusable = t_ordinarySystemThread && !m_schedulingChanged;
    if (managed)
        YClassFactory::shared()->unregisterThread(this);
    selector.reset();

    // Whatever this thread keeps of the body goes before a join can return, as when the thread
    // ended; a parked thread goes by a name of no object's.
    const auto resetThreadState = [reusable] {
        yThreadRunBodyEndFunctions();
        if (reusable)
            (void)pthread_setname_np(pthread_self(), kParkedThreadName);
    };
    if (detached) {
        // May be the last reference: the object is then destroyed here, on its own thread, while
        // the key still names it (so code run by the destruction still sees its thread's name).
        release();
        resetThreadState();
        setCurrentThread(nullptr);
        return reusable;
    }
    // A join waits, and holds a reference while it does: the body's goes to it, so that the
    // object is not destroyed here after the join returned.
    resetThreadState();
    setCurrentThread(nullptr);
    lock();
    m_bodyEnded = true;
    if (m_bodyEnd)
        m_bodyEnd->broadcast();
    unlock();
    return reusable;
}

bool YThreadPosix::detachIfNotJoined() {
    lock();
    const bool detached = !m_joinedOrDetached;
    m_joinedOrDetached = true;
    unlock();
    return detached;
}

void YThreadPosix::join() {
    // A body that joins its own thread would wait for itself: refused as the system refuses it,
    // and the body still lets its system thread go at its end.
    if (currentThreadNoRetain() == this) {
        logThreadPosix(kThreadPosixLogLevel, "join %x error %d", static_cast<unsigned>(pthread_self()),
                       EDEADLK);
        return;
    }
    lock();
    const bool wasJoinedOrDetached = m_joinedOrDetached;
    const bool started = m_started;
    // Claimed only for a started thread: a join before start must not stop the body from
    // detaching later.
    if (started)
        m_joinedOrDetached = true;
    if (wasJoinedOrDetached || !started) {
        unlock();
        logThreadPosix(kThreadPosixLogLevel, "skipping join %d created %d joined", static_cast<int>(started),
                       static_cast<int>(wasJoinedOrDetached));
        return;
    }
    // The body signals its end under the lock; the wait releases it (the caller must not hold it).
    if (!m_bodyEnd)
        m_bodyEnd = YSmartPtr<YCondition>(new YCondition());
    while (!m_bodyEnded)
        (void)m_bodyEnd->waitWithTimeout(mutex(), -1.0);
    unlock();
    // The body's reference, handed over by the body (see runBody); the caller holds its own.
    release();
}

bool YThreadPosix::isJoinedOrDetached() {
    lock();
    const bool joinedOrDetached = m_joinedOrDetached;
    unlock();
    return joinedOrDetached;
}

void YThreadPosix::setParking(uint32_t maximum, double idleSeconds) {
    YThreadParking::setLimits(maximum, idleSeconds);
}

uint32_t YThreadPosix::parkedThreadCount() {
    return YThreadParking::parkedCount();
}
