#pragma once

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YTimer;

// The selector a timer performs: with the timer itself.
using YTimerSelector = YSelectorOf<void(YSmartPtr<YTimer>)>;

// Performs a selector once after an interval, or again and again at that interval, always on the
// main thread: each arming is a delayed selector on the main run loop (YRunLoop::
// performOnRunLoopAfterDelay without a run loop), or the GUI's delay hook in the Qt process modes.
// Timers that must fire on another thread's run loop use YRunLoop::addTimer instead.
//
// Lifetime: a pending arming holds the timer (the run loop retains the arming's target), so a
// scheduled timer lives until it has fired for the last time even when its owner lets go.
// Invalidation does not withdraw the pending arming: that one fires and does nothing.
//
// Threads: creation and invalidation on any thread; firing on the main thread. The lock guards the
// invalidated flag and the re-arming decision; the selector runs with the lock released, so it may
// invalidate its own timer. The next firing is counted from the end of the callback.
Y_STATICS(YTimer);

class YTimer final : public YInherits<YObject, YTimer_statics::typeNameVal> {
public:
    // A new timer, already armed. The selector (retained) is performed with the timer after
    // `interval` seconds, and again after each further interval when `repeats` is set. `userInfo`
    // (retained, may be null) is kept for the owner.
    static YSmartPtr<YTimer> scheduledTimer(YTimerSelector* selector,
                                            bool repeats,
                                            YObject* userInfo,
                                            double interval);

    ~YTimer() override;

    // The timer neither performs its selector nor re-arms any more. Any thread.
    void invalidate();
    bool isValid();
    // The user info, retained.
    YSmartPtr<YObject> userInfo();
    double interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }

private:
    YTimer(YTimerSelector* selector, bool repeats, YObject* userInfo, double interval);

    // Hands a new arming to the main thread. Lock held or not yet shared.
    void arm();
    // The arming's function, on the main thread.
    void fire();

    YRecursiveMutex m_lock;
    const double m_interval;
    YSmartPtr<YTimerSelector> m_selector;
    const bool m_repeats;
    bool m_invalidated = false;
    YSmartPtr<YObject> m_userInfo;
};
