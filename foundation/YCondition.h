#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <ctime>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"

class YMutex;

// A POSIX condition variable (default attributes: timed waits run on the wall clock) wrapped in an
// object. Always used together with a mutex that the caller holds around the wait and around the
// change of the predicate it waits for; a woken waiter must test its predicate again, since wake-ups
// may be spurious. Any thread may wait or broadcast.
Y_STATICS(YCondition);

class YCondition : public YInherits<YObject, YCondition_statics::typeNameVal> {
public:
    YCondition();
    ~YCondition() override;

    // Waits on the condition, releasing `mutex` (held by the caller, locked exactly once when it is
    // recursive) for the wait; the caller holds it again on return, whatever the answer.
    // timeoutSeconds < 0: waits without limit and answers 0. Otherwise waits until the deadline of
    // deadlineForTimeout (wall clock) and answers 0 when woken, -2 at the deadline, -1 on any other
    // error.
    [[nodiscard]] YResult waitWithTimeout(YRecursiveMutex* mutex, double timeoutSeconds);
    // The same on the mutex of a YMutex (nothing in the system calls this form).
    [[nodiscard]] YResult waitWithTimeout(YMutex* mutex, double timeoutSeconds);
    // Wakes every waiter.
    void broadcast();

    // The absolute deadline of a timed wait that starts at wall-clock time `now`: the time in
    // milliseconds (seconds x 1000 plus microseconds / 1000) plus the time-out x 1000 truncated to
    // an unsigned integer, turned back into seconds and nanoseconds. So the deadline has millisecond
    // resolution and the sub-millisecond part of `now` is dropped. timeoutSeconds must not be
    // negative (the wait handles those itself); a NaN time-out or one beyond about 290 million
    // years is capped there.
    static timespec deadlineForTimeout(const timeval& now, double timeoutSeconds);

private:
    pthread_cond_t m_condition;
};
