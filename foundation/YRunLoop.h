#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class YArray;
class YRunLoop;
class YString;

// The event loop of one thread. It waits for readiness of file descriptors through the network
// subsystem's poller, asks polled sources, fires timers, performs the selectors that other threads
// queued for it and delivers host-name resolutions; every callback is a selector performed on the
// thread that runs the loop, with the loop's lock released. YIOLoop is the only implementation,
// registered in the class registry under "YRunLoop".
//
// Owners make a loop with newRunLoop before starting its thread, run it in the thread's selector
// with run, and stop it with stop before cancelling and joining the thread. A stopped loop never
// runs again and drops queued and delayed work (it still accepts sources and timers).
//
// Threads: every operation may be called from any thread; a loop is run by one thread at a time.
// Ownership: queued and delayed selectors are retained by the loop and their targets are held
// (retainTarget) from queueing until they are performed or dropped (releaseTarget either way).
// Source and timer selectors are retained, their targets are not: owners remove their sources and
// timers before they go away.
//
// Time: one clock per loop (seconds since the reference date, referenceTimeNow by default) gives
// the fire times of timers and delayed selectors and the time-out of runWithTimeout; tests install
// a clock of their own with setClock.
Y_STATICS(YRunLoop);

// Callback of a source: (the source, event bits of MRunLoopSource.h). The source comes as the
// MRunLoopSource part of the interface it was registered under (MRunLoopSourceNative or
// MRunLoopSourcePoll): type-query it for that interface.
using YRunLoopSourceSelector = YSelectorOf<void(YSmartPtr<MRunLoopSource>, uint32_t)>;
// Callback of a timer made by addTimer: (the run loop, the timer id); the same id every time.
using YRunLoopTimerSelector = YSelectorOf<void(YSmartPtr<YRunLoop>, int64_t)>;
// Callback of resolveHostAsync: (request id, the host, a YArray of YSocketAddress or null when
// nothing was found).
using YRunLoopResolveSelector = YSelectorOf<void(int32_t, YSmartPtr<YString>, YSmartPtr<YArray>)>;
// What performSelector and performSelectorAfterDelay accept: a selector without arguments (a bound
// YSelectorWithTarget, which answers "YSelector", or any other selector of this signature).
using YRunLoopWorkSelector = YSelectorOf<void()>;

// The loop's clock: seconds since the reference date (wall clock). Called with the loop's lock held,
// possibly from several threads; it must not call into the loop.
using YRunLoopClock = double (*)(void* context);

// The two main-thread hooks that the desktop GUI installs in the Qt process modes. The perform
// hook runs the selector on the GUI's main thread (at once when `wait` is set and the caller is the
// main thread, else later); the delay hook runs it there after `seconds`. Both hold the selector
// and call retainTarget before and releaseTarget after.
using YRunLoopPerformHook = void (*)(YRunLoopWorkSelector* selector, bool wait);
using YRunLoopDelayHook = void (*)(YRunLoopWorkSelector* selector, double seconds);

class YRunLoop : public YInherits<YObject, YRunLoop_statics::typeNameVal> {
public:
    // Slot 11: runs the loop on the calling thread until it is stopped, or until more than
    // `seconds` have passed on the loop's clock (0 or negative: no time-out). Answers the poller's
    // code when waiting failed, else the last poller result (0 events, -102 nothing ready).
    virtual YResult runWithTimeout(double seconds) = 0;
    // Slot 12: runWithTimeout(-1.0), then stop.
    virtual YResult run();
    // Slot 13: stops the loop for good: queued selectors are dropped (releaseTarget), a running
    // runWithTimeout returns at the end of its current turn. Idempotent.
    virtual void stop() = 0;
    // Slot 14: queues the selector (retained, retainTarget) and wakes the loop; it is performed
    // without arguments on the loop's thread after the running callback, in queueing order. `wait`
    // is ignored by YIOLoop (every caller passes false).
    virtual void performSelector(YRunLoopWorkSelector* selector, bool wait) = 0;
    // Slot 15: the same after `delay` seconds on the loop's clock (0: on the next turn).
    virtual void performSelectorAfterDelay(YRunLoopWorkSelector* selector, double delay) = 0;
    // Slot 16: withdraws every queued and delayed selector whose target is `target`
    // (releaseTarget); timers made by addTimer are not touched.
    virtual void cancelPerformSelectorsWithTarget(const YObject* target) = 0;
    // Slot 17: the number of native plus polled source entries.
    virtual int64_t sourceCount() = 0;
    // Slot 18: registers the source (MRunLoopSourceNative or MRunLoopSourcePoll) for mask 1 (read)
    // or 2 (write). The selector (retained; its target is not) is performed with (source, event bits)
    // whenever the source is ready in that direction, until removeSource. `name` is a text for the
    // debug dump, not copied (pass a literal). Registering the same source and mask again answers 0
    // and changes nothing. Answers the poller's code when it refuses the descriptor, and -5 for an
    // object that implements neither source interface.
    [[nodiscard]] virtual YResult addSource(MRunLoopSource* source,
                                            YRunLoopSourceSelector* selector,
                                            int32_t mask,
                                            const char* name) = 0;
    // Slot 19: ends the registration of (source, mask). Native: the poller's answer, -1 when there
    // is no such entry. Polled: -1 always (also when the entry was removed). Callers may ignore it.
    virtual YResult removeSource(MRunLoopSource* source, int32_t mask) = 0;
    // Slot 20: the number of timer entries, delayed selectors included.
    virtual int64_t timerCount() = 0;
    // Slot 21: a timer of this loop: the selector (retained; its target is not) is performed with
    // (this loop, the timer id) once `interval` seconds have passed, and again every `interval`
    // seconds counted from the pass that fired it when `repeats` is set. A negative interval counts
    // as 0 (a repeating timer of interval 0 fires once per turn). Accepted even when stopped.
    // The answered record cancels the timer when it is destroyed: keep it as long as the timer
    // should live.
    virtual YTimerEntry addTimer(YRunLoopTimerSelector* selector,
                                 bool repeats,
                                 const char* name,
                                 double interval) = 0;
    // Slot 22: removes the timer (or delayed selector entry) with that id.
    virtual void removeTimer(int64_t timerId) = 0;
    // Slot 23: resolves the host on a thread of the network subsystem and performs the selector
    // (retained, retainTarget) with (request id, host, addresses or null) on this loop's thread.
    // Answers the request id; -1 when no resolver is registered (net not linked), in which case the
    // selector is never performed.
    virtual int64_t resolveHostAsync(YString* host, YRunLoopResolveSelector* selector, const char* name) = 0;
    // Slot 24: withdraws the request: its selector is never performed. Unknown ids are ignored.
    virtual void cancelResolve(int64_t requestId) = 0;
    // Slot 25: logs every entry and queued selector (level 3).
    virtual void dumpDebugInfo() = 0;
    // Slot 26: replaces the loop's clock (null restores referenceTimeNow). For tests: fire times
    // already set stay as they are.
    virtual void setClock(YRunLoopClock clock, void* context) = 0;
    // Slot 27: the loop's clock now, in seconds since the reference date.
    virtual double now() = 0;

    // A new run loop: the registry's first implementation of "YRunLoop", type-queried for
    // YRunLoop; null when none is registered.
    static YSmartPtr<YRunLoop> newRunLoop();
    // The main run loop: made as by newRunLoop on the first call (from whichever thread) and kept
    // until process exit. The process mode decides which thread runs it.
    static YSmartPtr<YRunLoop> mainRunLoop();
    // The perform hook when set; otherwise performSelector on the main run loop.
    static void performOnMainThread(YRunLoopWorkSelector* selector, bool wait);
    // performSelector on the loop; with null, performOnMainThread.
    static void performOnRunLoop(YRunLoopWorkSelector* selector, YRunLoop* runLoop, bool wait);
    // The delay hook when set; otherwise performSelectorAfterDelay on the main run loop.
    static void performOnMainThreadAfterDelay(YRunLoopWorkSelector* selector, double seconds);
    // performSelectorAfterDelay on the loop; with null, performOnMainThreadAfterDelay.
    static void performOnRunLoopAfterDelay(YRunLoopWorkSelector* selector, YRunLoop* runLoop, double seconds);

    // The main-thread hooks (null by default; null uninstalls). Set once at start-up, before any
    // selector is performed on the main thread.
    static void setPerformHook(YRunLoopPerformHook hook);
    static void setDelayHook(YRunLoopDelayHook hook);
    static YRunLoopPerformHook performHook();
    static YRunLoopDelayHook delayHook();

    // Installs the run loop's hooks into the lower layers: the thread-hopping selectors' perform
    // hook (YSelector.h) and the stop hook of YThread::cancel (YThread.h). Runs before main (static
    // initialiser) and again whenever called; tests that replaced the hooks call it to restore them.
    static void installLowerLayerHooks();

protected:
    YRunLoop();
};
