/*
 * Ties a run loop timer to the lifetime of one record. The constructor takes a loop reference,
 * moves hand it on together with the id, and cancel gives both up.
 */
#include "foundation/YTimerEntry.h"

#include "foundation/YRunLoop.h"

YTimerEntry::YTimerEntry(YRunLoop* runLoop, int64_t timerId) : m_runLoop(runLoop), m_timerId(timerId) {
    if (m_runLoop)
        m_runLoop->retain();
    else
        m_timerId = -1;
}

YTimerEntry::YTimerEntry(YTimerEntry&& other) noexcept
    : m_runLoop(other.m_runLoop), m_timerId(other.m_timerId) {
    other.m_runLoop = nullptr;
    other.m_timerId = -1;
}

YTimerEntry& YTimerEntry::operator=(YTimerEntry&& other) noexcept {
    if (this != &other) {
        // The timer held so far must go first, or its id and loop reference would be lost.
        cancel();
        m_runLoop = other.m_runLoop;
        m_timerId = other.m_timerId;
        other.m_runLoop = nullptr;
        other.m_timerId = -1;
    }
    return *this;
}

YTimerEntry::~YTimerEntry() {
    cancel();
}

void YTimerEntry::cancel() {
    if (m_timerId < 0)
        return;
    // Cleared first: removeTimer may run a destructor that reaches this record again.
    YRunLoop* runLoop = m_runLoop;
    int64_t timerId = m_timerId;
    m_runLoop = nullptr;
    m_timerId = -1;
    if (runLoop) {
        runLoop->removeTimer(timerId);
        // Released last, so that the record's reference holds the loop through removeTimer.
        runLoop->release();
    }
}
