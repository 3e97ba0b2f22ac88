#pragma once

#include <pthread.h>
#include <cstdint>

#include "foundation/YSelector.h"
#include "foundation/YThread.h"

// YThread on POSIX threads. Made only by YThread::threadWithSelector.
//
// Lifecycle: created, then started (system thread running), then finished (the selector returned;
// the body detaches the system thread unless a join came first), then destroyed with its last
// reference, which the body holds while it runs. Never restarted.
//
// Exactly one of join and the body's detach acts on the system thread: both test and set the
// joined-or-detached flag under the lock, so a join after the body ended is skipped (and logged),
// a join before it waits.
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

    // Joins (on another thread) or detaches (on the thread itself) a started system thread that is
    // neither joined nor detached yet.
    ~YThreadPosix() override;

private:
    friend class YThread;
    YThreadPosix(const char* name, bool managed);

    static void* threadMain(void* argument);
    void runBody();
    // Under the lock: sets joined-or-detached and detaches when it was clear.
    void detachIfNotJoined();
    // Applies p to the running system thread; caller holds the lock.
    YResult applyPriority(int32_t priority);

    pthread_t m_systemThread{};
    YSmartPtr<YThreadBodySelector> m_selector;
    const bool m_managed;
    bool m_started = false;
    bool m_joinedOrDetached = false;
    int32_t m_priority = 1;
};
