#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

#include "foundation/YSelector.h"
#include "foundation/YThread.h"

class YCondition;

// YThread on POSIX threads. Made only by YThread::threadWithSelector.
//
// Lifecycle: created, then started (system thread running), then finished (the selector returned;
// the body detaches the system thread unless a join came first), then destroyed with its last
// reference, which the body holds while it runs. Never restarted.
//
// Exactly one of join and the body's detach acts on the system thread: both test and set the
// joined-or-detached flag under the lock, so a join after the body ended is skipped (and logged),
// a join before it waits.
//
// System threads are reused: one whose body has ended parks (a few at most, for a few seconds; see
// setParking) and the next start hands its body to a parked thread instead of creating one. Such a
// thread starts each body as a new one would: the starter's signal mask, the object's name (or the
// starter's system name when it has none that fits), errno 0, no current thread object, the
// per-thread state registered with yThreadAtBodyEnd released. (Libraries' own per-thread state is
// not reset: the TLS library's error queue stays as the last body left it, since clearing it from
// here would set the library up on threads that never used it, racing its teardown at exit; its
// readers here clear it first or look at its newest entry only.) A join returns once the body and the
// per-thread state are done, where it waited for the system thread to end before. Only threads of the
// ordinary scheduling take part: a thread whose priority was applied, and every thread a real-time thread
// starts, get a system thread of their own that ends with the body. (The system's other inherited settings,
// CPU affinity and nice value, are the process's own for every thread here.) Bodies must return: a body that
// ends its system thread itself leaves its join waiting.
Y_STATICS(YThreadPosix);

class YThreadPosix : public YInherits<YThread, YThreadPosix_statics::typeNameVal> {
public:
    YSmartPtr<YThreadBodySelector> selector() override;
    // Before start the value is stored (answers 0) and applied right after the system thread is
    // created, unless it is 1; after start it is applied at once: p = 0 is SCHED_RR at the
    // policy's maximum priority, any other p SCHED_RR at priority 0 (which the system refuses).
    // A refusal is logged and answers -1; the thread keeps its scheduling. Once the body has ended
    // and the system thread was let go, the handle is not used: logged as ESRCH, -1.
    [[nodiscard]] YResult setPriority(int32_t priority) override;
    void setSelector(YThreadBodySelector* selector) override;
    // The system thread gets the name too when it fits: the system refuses names longer than 15
    // bytes, so such a thread keeps its inherited system name while this object keeps the full one.
    // A refused creation is logged and leaves the object not started.
    void start() override;
    void setName(const char* name) override;
    void join() override;

    // Whether a join or the body's detach has claimed the system thread (read under the lock).
    bool isJoinedOrDetached();

    // At most `maximum` parked system threads (0 turns reuse off; at most 64), each ending after
    // idleSeconds without a body; 8 and 5 seconds until set. Any thread, at any time.
    static void setParking(uint32_t maximum, double idleSeconds);
    // System threads parked now.
    static uint32_t parkedThreadCount();

    // Joins (on another thread) or detaches (on the thread itself) a started system thread that is
    // neither joined nor detached yet.
    ~YThreadPosix() override;

private:
    friend class YThread;
    YThreadPosix(const char* name, bool managed);

    static void* threadMain(void* argument);
    // Runs the body on the calling system thread; `inheritedName` (or null) names a reused thread
    // whose object has no name that fits. Answers whether the system thread may serve another body.
    bool runBody(const char* inheritedName);
    // Under the lock: sets joined-or-detached when it was clear and answers true then; false when a
    // join came first and waits for the body's end.
    bool detachIfNotJoined();
    // Whether the calling thread runs at the ordinary scheduling (see the class comment).
    static bool callerHasOrdinaryScheduling();
    // Applies p to the running system thread; caller holds the lock.
    YResult applyPriority(int32_t priority);

    pthread_t m_systemThread{};
    YSmartPtr<YThreadBodySelector> m_selector;
    const bool m_managed;
    bool m_started = false;
    bool m_joinedOrDetached = false;
    int32_t m_priority = 1;
    // Set by start: the starter runs at the ordinary scheduling, so the system thread may be reused.
    bool m_ordinaryStart = false;
    // A priority was applied to the system thread: it is not reused.
    std::atomic<bool> m_schedulingChanged{false};
    // The body and its resets are done; signalled on m_bodyEnd, which a waiting join makes.
    bool m_bodyEnded = false;
    YSmartPtr<YCondition> m_bodyEnd;
};
