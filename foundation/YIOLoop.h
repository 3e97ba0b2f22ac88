#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/YAssert.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YRunLoop.h"

class YSocketAddressResolver;
class YSocketPoll;

// The run loop of the system, on the readiness poller of the network subsystem (YSocketPoll, found
// through the class registry when the loop is made; net must be linked into the executable, or the
// loop runs without a poller: runWithTimeout then fails at once with -7).
//
// One turn of runWithTimeout: a wait on the poller (events dispatched to native sources), the
// polled-source pass, the queue pass, the timer pass. The wait is 0 for the first turn and after
// a turn with events; 10 ms while timers or polled sources are registered (or when the poller
// cannot be woken); else the time left of the time-out, at most 60 s. Every operation that adds
// work wakes the poller.
//
// Locking: one recursive mutex guards the lists, the queue, the counters and the clock. It is
// released while the poller blocks and while every callback runs, so callbacks may add and remove
// sources, timers and work on their own loop (the passes restart their walks after each callback).
// pollEvents of polled sources is asked with the lock released too. Lock order: the loop's lock,
// then a polled source's wake-up lock, then the poller's lock; a wake-up listener takes only the
// poller's.
//
// Memory: the entries of the four lists are recycled through per-list free lists, and the queue is
// a ring that keeps its capacity, so steady-state work allocates nothing but the selectors
// themselves.
Y_STATICS(YIOLoop);

class YIOLoop final : public YInherits<YRunLoop, YIOLoop_statics::typeNameVal> {
public:
    YIOLoop();
    ~YIOLoop() override;

    YResult runWithTimeout(double seconds) override;
    void stop() override;
    void performSelector(YRunLoopWorkSelector* selector, bool wait) override;
    void performSelectorAfterDelay(YRunLoopWorkSelector* selector, double delay) override;
    void cancelPerformSelectorsWithTarget(const YObject* target) override;
    int64_t sourceCount() override;
    YResult addSource(MRunLoopSource* source,
                      YRunLoopSourceSelector* selector,
                      int32_t mask,
                      const char* name) override;
    YResult removeSource(MRunLoopSource* source, int32_t mask) override;
    int64_t timerCount() override;
    YTimerEntry addTimer(YRunLoopTimerSelector* selector,
                         bool repeats,
                         const char* name,
                         double interval) override;
    void removeTimer(int64_t timerId) override;
    int64_t resolveHostAsync(YString* host, YRunLoopResolveSelector* selector, const char* name) override;
    void cancelResolve(int64_t requestId) override;
    void dumpDebugInfo() override;
    void setClock(YRunLoopClock clock, void* context) override;
    double now() override;

    // Whether the calling thread may perform the loop-only operations of objects bound to this
    // loop: it is the thread running the loop, or nobody runs the loop now (set-up before the
    // first run, tear-down after the last). Any thread.
    bool isLoopThreadOrIdle() const;

    // Whether stop was called (any thread).
    bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }
    // The number of selectors waiting in the queue.
    uint64_t queuedSelectorCount();

private:
    struct NativeEntry;
    struct PollEntry;
    struct TimerEntry;
    struct ResolveEntry;

    // A singly linked list, newest first, with a free list of recycled entries. Lock held.
    template <class Entry>
    struct EntryList {
        Entry* head = nullptr;
        Entry* freeList = nullptr;
        uint64_t count = 0;

        Entry* acquire();
        void pushFront(Entry* entry);
        void unlink(Entry* entry);
        void recycle(Entry* entry);
        void freeRecycled();
    };

    // The queue of selectors waiting to be performed, oldest first: a ring of retained pointers whose
    // capacity is a power of two and only grows. Lock held.
    struct WorkQueue {
        YRunLoopWorkSelector** items = nullptr;
        uint64_t capacity = 0;
        uint64_t head = 0;
        uint64_t count = 0;

        void push(YRunLoopWorkSelector* selector);  // retains
        YRunLoopWorkSelector* popFront();           // the queue's reference goes to the caller
        YRunLoopWorkSelector* at(uint64_t index) const { return items[(head + index) & (capacity - 1)]; }
        void removeAt(uint64_t index);  // the queue's reference goes to the caller
    };

    // Lock held for all of these.
    NativeEntry* findNative(MRunLoopSourceNative* source, int32_t direction) Y_REQUIRES(m_lock);
    PollEntry* findPoll(MRunLoopSourcePoll* source, int32_t direction) Y_REQUIRES(m_lock);
    // True while a polled source is registered with this selector (lock held).
    bool isPolledBy(YRunLoopSourceSelector* selector) const Y_REQUIRES(m_lock);
    // These give the lock up around each callback and take it back before they return.
    void dispatchNative(MRunLoopSourceNative* source, int32_t direction, bool error, bool end) Y_REQUIRES(m_lock);
    bool pollPass() Y_REQUIRES(m_lock);
    void queuePass() Y_REQUIRES(m_lock);
    bool timerPass() Y_REQUIRES(m_lock);
    void dropQueue() Y_REQUIRES(m_lock);
    int64_t clockMicroseconds();

    // A polled source's wake-up listener (any thread, no lock taken): wakes the poller.
    void onPollSourceWakeUp(YSmartPtr<MRunLoopSourcePoll> source);
    // The resolver's listener, brought to this loop's thread by a thread-hopping selector.
    void onResolved(YSmartPtr<YSocketAddressResolver> resolver,
                    YSmartPtr<YString> host,
                    YSmartPtr<YArray> addresses);

    YRecursiveMutex m_lock;
    std::atomic<bool> m_stopped{false};
    // The thread inside runWithTimeout, and whether there is one.
    std::atomic<pthread_t> m_runningThread{};
    std::atomic<bool> m_running{false};
    YSocketPoll* m_poller = nullptr;  // retained; never changes after construction
    EntryList<NativeEntry> m_natives;
    EntryList<PollEntry> m_polls;
    EntryList<TimerEntry> m_timers;
    int64_t m_nextTimerId = 0;
    WorkQueue m_queue;
    int64_t m_nextRequestId = 0;
    EntryList<ResolveEntry> m_resolves;
    YRunLoopClock m_clock = nullptr;  // null: referenceTimeNow
    void* m_clockContext = nullptr;
};

// isLoopThreadOrIdle for a loop of any kind; loops other than YIOLoop answer true.
bool yIsOnRunLoopThread(YRunLoop* loop);

// Debug builds trap a loop-only operation of an object bound to `loop` on another thread while
// the loop runs.
#define Y_ASSERT_ON_RUN_LOOP(loop) Y_ASSERT(yIsOnRunLoopThread(loop))
