/*
 * Runs an event loop on one thread: each turn takes descriptor events from the poller, then asks
 * the polled sources, runs the queued selectors and fires the due timers. Other threads add or
 * withdraw work under m_lock and wake the poller so that a blocked turn notices. Callbacks run
 * with m_lock released, so what they need is retained first and the lists are read afresh
 * afterwards. Registrations live in linked lists whose records are recycled, and host name lookups
 * report back through onResolved. A stop request ends the run at the end of the current turn.
 */
#include "foundation/YIOLoop.h"

#include <cmath>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YDate.h"
#include "foundation/YLocker.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YMemory.h"
#include "foundation/YRunLoopPrivate.h"
#include "foundation/YString.h"
#include "net/YSocketAddressResolver.h"
#include "net/YSocketPoll.h"

namespace {

constexpr const char* kTag = "YIOLoop";
constexpr int32_t kLogLevel = kYLogLevelDebug;
// At most this many events are taken per wait (the poller caps it there too).
constexpr int32_t kMaxEvents = 64;
// The wait while timers or polled sources are registered: they are looked at this often.
constexpr int64_t kShortWaitMicroseconds = 10000;
// The longest wait of a loop with only descriptors.
constexpr int64_t kLongWaitMicroseconds = 60000000;

// Anything but 2 counts as direction 1, even a mask of 3, so registering a source for both
// directions takes two addSource calls. Elsewhere 3 - direction names the opposite one: 3 - 1 = 2
// and 3 - 2 = 1.
int32_t directionOfMask(int32_t mask) {
    return mask == 2 ? 2 : 1;
}

const char* nameOrNoTag(const char* name) {
    return name ? name : "<notag>";
}

using PollWakeUpSelector = YSpecificSelectorMethod<YIOLoop, YSmartPtr<MRunLoopSourcePoll>>;
using ResolvedSelector = YSpecificSelectorThreadMethod<YIOLoop,
                                                       YSmartPtr<YSocketAddressResolver>,
                                                       YSmartPtr<YString>,
                                                       YSmartPtr<YArray>>;

}  // namespace

// Entry records: plain records, recycled through their list's free list.
struct YIOLoop::NativeEntry {
    MRunLoopSourceNative* source;      // retained
    // The target is not kept alive by the entry, so dispatchNative retains it under the lock
    // before it performs the selector.
    YRunLoopSourceSelector* selector;  // retained (target not)
    int32_t mask;                      // direction: 1 or 2
    // The caller's string must outlive the entry, because dumpDebugInfo reads it through this
    // pointer.
    const char* name;                  // not copied
    NativeEntry* next;
};

struct YIOLoop::PollEntry {
    MRunLoopSourcePoll* source;        // retained
    YRunLoopSourceSelector* selector;  // retained (target not)
    int32_t mask;
    const char* name;
    // Lets pollPass restart from the head after each source without asking the same entry twice.
    bool visited;  // scratch of the polled-source pass
    PollEntry* next;
};

struct YIOLoop::TimerEntry {
    // removeTimer finds its entry by this number, which addTimer hands out in rising order.
    int64_t id;                             // -1 for a delayed selector
    YRunLoopTimerSelector* timerSelector;   // retained (addTimer)
    YRunLoopWorkSelector* delayedSelector;  // retained, target retained (performSelectorAfterDelay)
    bool repeats;
    // The timer is due once the clock is strictly past this time.
    double fireTime;  // seconds since the reference date, on the loop's clock
    double interval;  // seconds
    const char* name;
    TimerEntry* next;
};

struct YIOLoop::ResolveEntry {
    int64_t id;
    YRunLoopResolveSelector* selector;  // retained, target retained
    YSocketAddressResolver* resolver;   // retained
    const char* name;
    ResolveEntry* next;
};

// ---- entry lists

template <class Entry>
Entry* YIOLoop::EntryList<Entry>::acquire() {
    // A recycled record is preferred to a new allocation. Its link is read before the record is
    // cleared, since clearing wipes next, and the caller gets a record with null pointers and zero
    // numbers in either case.
    Entry* entry = freeList;
    if (entry)
        freeList = entry->next;
    else
        entry = static_cast<Entry*>(yMalloc(sizeof(Entry)));
    Y_ASSERT(entry);
    *entry = Entry{};
    return entry;
}

template <class Entry>
void YIOLoop::EntryList<Entry>::pushFront(Entry* entry) {
    entry->next = head;
    head = entry;
    ++count;
}

template <class Entry>
void YIOLoop::EntryList<Entry>::unlink(Entry* entry) {
    // Walks the links rather than the entries, so removing the head needs no special case. The
    // entry must be in this list; the references it holds are left to the caller.
    for (Entry** link = &head; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            --count;
            return;
        }
    }
    Y_ASSERT(false);
}

template <class Entry>
void YIOLoop::EntryList<Entry>::recycle(Entry* entry) {
    *entry = Entry{};
    // The record is cleared before it is chained, so references must be released or copied out
    // before this call. Reading the entry afterwards, even its next, gives free-list data.
    entry->next = freeList;
    freeList = entry;
}

template <class Entry>
void YIOLoop::EntryList<Entry>::freeRecycled() {
    while (Entry* entry = freeList) {
        // The next record is read before this one is freed.
        freeList = entry->next;
        yFree(entry);
    }
}

// ---- work queue

void YIOLoop::WorkQueue::push(YRunLoopWorkSelector* selector) {
    // The queue is a ring whose capacity stays a power of two (16, 32, 64 and so on), because the
    // index mask capacity - 1 works only then.
    if (count == capacity) {
        uint64_t newCapacity = capacity ? capacity * 2 : 16;
        auto* grown =
            static_cast<YRunLoopWorkSelector**>(yMalloc(newCapacity * sizeof(YRunLoopWorkSelector*)));
        Y_ASSERT(grown);
        // Copying in queue order straightens a wrapped ring, which is why head restarts at 0. The
        // old items and head must stay untouched until the copy is done.
        for (uint64_t i = 0; i < count; ++i)
            grown[i] = at(i);
        yFree(items);
        items = grown;
        capacity = newCapacity;
        head = 0;
    }
    selector->retain();
    // The slot wraps round: with head 14, count 3 and capacity 16 it is 17 & 15 = 1.
    items[(head + count) & (capacity - 1)] = selector;
    ++count;
}

YRunLoopWorkSelector* YIOLoop::WorkQueue::popFront() {
    if (count == 0)
        return nullptr;
    // The reference taken by push passes to the caller, who has to release it.
    YRunLoopWorkSelector* selector = items[head];
    head = (head + 1) & (capacity - 1);
    --count;
    return selector;
}

void YIOLoop::WorkQueue::removeAt(uint64_t index) {
    // Closes the gap by moving the later selectors one place forward, which keeps their order. The
    // removed selector's reference is not released here; the caller must have fetched the pointer
    // beforehand.
    for (uint64_t i = index; i + 1 < count; ++i)
        items[(head + i) & (capacity - 1)] = at(i + 1);
    --count;
}

// ---- construction

YIOLoop::YIOLoop() {
    // detach hands the reference over to the raw member, and the destructor gives it back. Without
    // a poller the object still exists, but running it and adding native sources answer
    // kYResultNotImplemented.
    m_poller = YSocketPoll::socketPoll().detach();
    if (!m_poller)
        yRunLoopLog(kTag, kYLogLevelWarn, "no poller registered under YSocketPoll");
}

YIOLoop::~YIOLoop() {
    // No other thread can reach the loop any more, except a polled source performing its wake-up
    // listener: removing the listeners first (under each source's wake-up lock) waits for those.
    dropQueue();
    while (ResolveEntry* entry = m_resolves.head) {
        m_resolves.unlink(entry);
        // The lookup is cancelled before the loop lets go of it and of the selector that waits for
        // its answer.
        entry->resolver->cancel();
        entry->resolver->release();
        entry->selector->releaseTarget();
        entry->selector->release();
        m_resolves.recycle(entry);
    }
    while (TimerEntry* entry = m_timers.head) {
        m_timers.unlink(entry);
        // An entry carries either a delayed selector, whose target it also holds, or a timer
        // selector, whose target it does not hold. That is why only the first gives up a target.
        if (entry->delayedSelector) {
            entry->delayedSelector->releaseTarget();
            entry->delayedSelector->release();
        }
        if (entry->timerSelector)
            entry->timerSelector->release();
        m_timers.recycle(entry);
    }
    while (PollEntry* entry = m_polls.head) {
        m_polls.unlink(entry);
        entry->source->removeWakeUpListenersWithTarget(this);
        entry->source->release();
        entry->selector->release();
        m_polls.recycle(entry);
    }
    while (NativeEntry* entry = m_natives.head) {
        m_natives.unlink(entry);
        entry->source->release();
        entry->selector->release();
        m_natives.recycle(entry);
    }
    // The loops above put their records on the free lists, so the memory is returned only after
    // them.
    m_natives.freeRecycled();
    m_polls.freeRecycled();
    m_timers.freeRecycled();
    m_resolves.freeRecycled();
    yFree(m_queue.items);
    if (m_poller)
        m_poller->release();
}

// ---- clock

void YIOLoop::setClock(YRunLoopClock clock, void* context) {
    m_lock.lock();
    // Function and context change together under the lock, so a reader holding it never pairs one
    // clock with another's context.
    m_clock = clock;
    m_clockContext = context;
    m_lock.unlock();
}

double YIOLoop::now() {
    m_lock.lock();
    double seconds = m_clock ? m_clock(m_clockContext) : referenceTimeNow();
    m_lock.unlock();
    return seconds;
}

// Reads m_clock without locking, so the caller holds m_lock.
int64_t YIOLoop::clockMicroseconds() {
    if (!m_clock)
        return referenceTimeNowMicroseconds();
    // Seconds are rounded to the closest microsecond: 1.2345678 becomes 1234568.
    return static_cast<int64_t>(std::llround(m_clock(m_clockContext) * 1e6));
}

// ---- running

namespace {

// Records the running thread for the length of one run (a nested run keeps the same thread).
class RunningScope {
public:
    RunningScope(std::atomic<pthread_t>* thread, std::atomic<bool>* running)
        : m_running(running), m_wasRunning(running->load()) {
        // The thread is stored before the flag is raised, so whoever sees the loop running can
        // already read which thread runs it.
        thread->store(pthread_self());
        running->store(true);
    }
    // Restores the earlier value instead of false, so the end of a nested run leaves the outer one
    // marked as running.
    ~RunningScope() { m_running->store(m_wasRunning); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    std::atomic<bool>* m_running;
    bool m_wasRunning;
};

}  // namespace

bool YIOLoop::isLoopThreadOrIdle() const {
    // An idle loop answers true for whichever thread asks, since no other thread is inside a run.
    return !m_running.load() || pthread_equal(m_runningThread.load(), pthread_self());
}

bool yIsOnRunLoopThread(YRunLoop* loop) {
    const YIOLoop* ioLoop = yQuery<YIOLoop>(loop);
    // A null query result, as for a loop of another type, answers true as well.
    return !ioLoop || ioLoop->isLoopThreadOrIdle();
}

YResult YIOLoop::runWithTimeout(double seconds) {
    // A callback may drop the last other reference to the loop: it goes when the run is over.
    YSmartPtr<YIOLoop> keepAlive(this);
    // Declared after keepAlive and so destroyed before it: its destructor writes to a member of
    // the loop, which must still exist then.
    const RunningScope running(&m_runningThread, &m_running);
    m_lock.lock();
    // 2.5 seconds become 2500000. A limit of 0 or less means the run has no deadline and ends by a
    // stop or a poller failure.
    const int64_t limit = static_cast<int64_t>(seconds * 1000000.0);
    const int64_t start = clockMicroseconds();
    if (isStopped()) {
        m_lock.unlock();
        return kYResultOK;
    }
    if (!m_poller) {
        yRunLoopLog(kTag, kLogLevel, "poll %s failed!", "(none)");
        m_lock.unlock();
        return kYResultNotImplemented;
    }

    YSocketPollItem events[kMaxEvents];
    bool waiting = false;         // this turn blocks (the last one received nothing)
    bool somethingToAsk = false;  // the last passes found polled sources or timers registered
    YResult last = kYResultOK;
    for (;;) {
        int32_t count = 0;
        YResult result;
        if (!waiting) {
            // A zero wait returns at once, so the lock can stay held. The loop keeps asking this
            // way for as long as events arrive, and blocks only after a turn that received none.
            result = m_poller->wait(events, kMaxEvents, &count, 0);
        } else {
            int64_t wait;
            // Polled sources and timers are looked at by the loop itself, not reported by the
            // poller, so with these registered the wait must stay short. The remaining run time is
            // not considered here, so a run may pass its limit by about one such wait.
            if (somethingToAsk || !m_poller->canBlock()) {
                wait = kShortWaitMicroseconds;
            } else if (limit > 0) {
                // A run of 90 seconds with only descriptors first waits at most 60 seconds, then
                // the 30 that remain.
                wait = limit - (clockMicroseconds() - start);
                if (wait < 0)
                    wait = 0;
                if (wait > kLongWaitMicroseconds)
                    wait = kLongWaitMicroseconds;
            } else {
                wait = kLongWaitMicroseconds;
            }
            // Releasing the lock lets other threads add work during the wait; holding it would
            // block them, and their wake call, until the wait ended.
            m_lock.unlock();
            result = m_poller->wait(events, kMaxEvents, &count, wait);
            m_lock.lock();
        }
        last = result;
        // Nothing received is no failure: the passes below still run, and the next turn may block.
        if (result == kYResultWouldBlockRead) {
            waiting = true;
        } else if (result != kYResultOK) {
            yRunLoopLog(kTag, kLogLevel, "poll %s failed!", m_poller->className());
            m_lock.unlock();
            return result;
        } else {
            waiting = false;
            // A source ready in both directions gets two separate calls. Each looks its entry up
            // again, as the first callback may have removed the second registration.
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t bits = events[i].events;
                const bool error = (bits & kYRunLoopEventError) != 0;
                const bool end = (bits & kYRunLoopEventEndOfStream) != 0;
                if (bits & kYRunLoopEventReadable)
                    dispatchNative(events[i].source, 1, error, end);
                if (bits & kYRunLoopEventWritable)
                    dispatchNative(events[i].source, 2, error, end);
                // An error or hang-up without either readiness bit (a pipe whose writer went away)
                // goes to whichever directions are registered: the poller is level-triggered, so
                // leaving it undelivered would wake this loop again at once, for ever, and the
                // owner would never learn of it.
                if (!(bits & (kYRunLoopEventReadable | kYRunLoopEventWritable)) && (error || end)) {
                    // Asking findNative first avoids the missing-entry log, since here it is
                    // normal that one direction is not registered.
                    if (findNative(events[i].source, 1))
                        dispatchNative(events[i].source, 1, error, end);
                    if (findNative(events[i].source, 2))
                        dispatchNative(events[i].source, 2, error, end);
                }
            }
        }

        // Polled sources come before queued work and timers, so selectors they queue run in the
        // same turn.
        const bool polled = pollPass();
        queuePass();
        const bool timers = timerPass();
        somethingToAsk = polled || timers;

        // Checked after the passes, so a stop made in a callback lets the rest of the turn finish.
        // The answer is the last poller result, which may be kYResultWouldBlockRead when the time
        // ran out quietly.
        if ((limit > 0 && clockMicroseconds() - start > limit) || isStopped()) {
            m_lock.unlock();
            return last;
        }
    }
}

// Compares pointers without touching the source, so a pointer left in the event array after its
// entry was removed can still be looked up. At most one entry exists per source and direction, as
// addSource checks here first.
YIOLoop::NativeEntry* YIOLoop::findNative(MRunLoopSourceNative* source, int32_t direction) {
    for (NativeEntry* entry = m_natives.head; entry; entry = entry->next) {
        if (entry->source == source && entry->mask == direction)
            return entry;
    }
    return nullptr;
}

YIOLoop::PollEntry* YIOLoop::findPoll(MRunLoopSourcePoll* source, int32_t direction) {
    for (PollEntry* entry = m_polls.head; entry; entry = entry->next) {
        if (entry->source == source && entry->mask == direction)
            return entry;
    }
    return nullptr;
}

void YIOLoop::dispatchNative(MRunLoopSourceNative* source, int32_t direction, bool error, bool end) {
    NativeEntry* entry = findNative(source, direction);
    if (!entry) {
        yRunLoopLog(kTag, kLogLevel, "{%p} warn: entry not found for %p", this, source);
        return;
    }
    // Source and selector are held locally because the callback may remove this entry, which
    // releases the entry's references and recycles the record.
    YSmartPtr<YRunLoopSourceSelector> selector(entry->selector);
    YSmartPtr<MRunLoopSource> held(entry->source);
    // Done under the lock, so removeSource on another thread cannot take the entry away between
    // the lookup and this call.
    selector->retainTarget();
    // The callback hears of its own direction alone, plus the error and end marks: a source
    // readable, writable and ended is called once with 1 and once with 2, both times with the end
    // mark.
    uint32_t bits = static_cast<uint32_t>(direction);
    if (error)
        bits |= kYRunLoopEventError;
    if (end)
        bits |= kYRunLoopEventEndOfStream;
    m_lock.unlock();
    selector->perform(held, bits);
    selector->releaseTarget();
    // The source and the selector go with the lock released: their destructors may call back in.
    held.reset();
    selector.reset();
    m_lock.lock();
}

bool YIOLoop::pollPass() {
    // The answer decides how long the next turn may block: false allows the long wait.
    if (!m_polls.head)
        return false;
    // The marks of the previous pass are cleared under the same lock hold that starts this one.
    for (PollEntry* entry = m_polls.head; entry; entry = entry->next)
        entry->visited = false;
    PollEntry* entry = m_polls.head;
    while (entry) {
        if (entry->visited) {
            entry = entry->next;
            continue;
        }
        entry->visited = true;
        // From here on the entry itself is not used: once the lock is released it may be recycled,
        // so the local references and the copied mask stand in for it.
        YSmartPtr<YRunLoopSourceSelector> selector(entry->selector);
        YSmartPtr<MRunLoopSourcePoll> polled(entry->source);
        const int32_t mask = entry->mask;
        // Asked with the lock released: a source's check takes its stream's lock, which a reader of
        // that stream may hold while it adds a source to this loop (a TLS stream waiting for its
        // socket).
        m_lock.unlock();
        uint32_t bits = polled->pollEvents(mask);
        m_lock.lock();
        // The source may have been removed meanwhile; then its target may be gone too.
        if (bits && isPolledBy(selector.get()))
            selector->retainTarget();
        else
            bits = 0;
        m_lock.unlock();
        if (bits) {
            YSmartPtr<MRunLoopSource> held(polled.get());
            selector->perform(held, bits);
            selector->releaseTarget();
        }
        // Dropped while the lock is released, because these may be the last references.
        polled.reset();
        selector.reset();
        m_lock.lock();
        // The check or the callback may have changed the list: start again, skipping what was
        // visited. Entries added meanwhile come unvisited and are asked in this pass too.
        entry = m_polls.head;
    }
    return true;
}

// Looks for the selector rather than the source, so a source removed and added again with another
// selector does not count as the same registration.
bool YIOLoop::isPolledBy(YRunLoopSourceSelector* selector) const {
    for (const PollEntry* entry = m_polls.head; entry; entry = entry->next) {
        if (entry->selector == selector)
            return true;
    }
    return false;
}

void YIOLoop::queuePass() {
    // Runs until the queue is empty, so work queued by a selector is done in this same pass. Each
    // selector leaves the queue before it runs; cancelPerformSelectorsWithTarget can no longer
    // withdraw it then.
    while (YRunLoopWorkSelector* selector = m_queue.popFront()) {
        m_lock.unlock();
        selector->perform();
        selector->releaseTarget();
        selector->release();
        m_lock.lock();
    }
}

bool YIOLoop::timerPass() {
    // One reading serves the whole pass, so time spent in callbacks makes no further timers due
    // until the next turn.
    const double now = m_clock ? m_clock(m_clockContext) : referenceTimeNow();
    if (!m_timers.head)
        return false;
    TimerEntry* entry = m_timers.head;
    while (entry) {
        // Strictly later is required, so a repeating timer of interval 0, whose fire time is set
        // to now, waits for the next turn instead of firing without end in this pass.
        if (!(now > entry->fireTime)) {
            entry = entry->next;
            continue;
        }
        if (entry->delayedSelector) {
            YRunLoopWorkSelector* selector = entry->delayedSelector;  // the entry's references
            // The record is recycled before the call, but its references live on in the local
            // pointer and are released after it.
            m_timers.unlink(entry);
            m_timers.recycle(entry);
            m_lock.unlock();
            selector->perform();
            selector->releaseTarget();
            selector->release();
            m_lock.lock();
        } else {
            YSmartPtr<YRunLoopTimerSelector> selector(entry->timerSelector);
            const int64_t timerId = entry->id;
            if (entry->repeats) {
                // Set before the callback, because the scan restarts at the head and would
                // otherwise fire the timer again. It counts from now, not from the missed time:
                // interval 1, due at 5 and seen at 8.2, fires once and is next due at 9.2.
                entry->fireTime = now + entry->interval;
            } else {
                m_timers.unlink(entry);
                entry->timerSelector->release();  // `selector` holds it for the call
                m_timers.recycle(entry);
            }
            // The entry does not hold the timer's target, so it is retained for the call before
            // the lock is released.
            selector->retainTarget();
            m_lock.unlock();
            selector->perform(YSmartPtr<YRunLoop>(this), timerId);
            selector->releaseTarget();
            selector.reset();
            m_lock.lock();
        }
        // The callback may have removed or recycled entries, so the scan starts again. New timers
        // go to the front, so due timers fire newest first, not by fire time.
        entry = m_timers.head;
    }
    return true;
}

void YIOLoop::dropQueue() {
    while (YRunLoopWorkSelector* selector = m_queue.popFront()) {
        selector->releaseTarget();
        selector->release();
    }
}

void YIOLoop::stop() {
    m_lock.lock();
    // A repeated stop does nothing. Queued selectors are dropped without being performed, while
    // sources and timers stay registered.
    if (!isStopped()) {
        yRunLoopLog(kTag, kLogLevel, "stop request for runloop %p", this);
        m_stopped.store(true, std::memory_order_release);
        dropQueue();
        if (m_poller)
            m_poller->wake();
    }
    m_lock.unlock();
}

// ---- work

void YIOLoop::performSelector(YRunLoopWorkSelector* selector, bool) {
    if (!selector)
        return;
    m_lock.lock();
    if (isStopped()) {
        yRunLoopLog(kTag, kLogLevel, "runloop is stopped, ignoring performselector");
    } else {
        // The queue holds the target as well as the selector until the selector was performed,
        // withdrawn or dropped.
        selector->retainTarget();
        m_queue.push(selector);
        // The loop may be in a wait of up to 60 seconds; waking it gets the selector run without
        // that delay.
        if (m_poller)
            m_poller->wake();
    }
    m_lock.unlock();
}

void YIOLoop::performSelectorAfterDelay(YRunLoopWorkSelector* selector, double delay) {
    if (!selector)
        return;
    m_lock.lock();
    if (isStopped()) {
        yRunLoopLog(kTag, kLogLevel, "runloop is stopped, ignoring performselectorafterdelay");
    } else {
        TimerEntry* entry = m_timers.acquire();
        entry->id = -1;
        selector->retain();
        selector->retainTarget();
        entry->delayedSelector = selector;
        entry->fireTime = (m_clock ? m_clock(m_clockContext) : referenceTimeNow()) + delay;
        entry->interval = 0;
        entry->repeats = false;
        m_timers.pushFront(entry);
        // A loop blocked in the long wait does not know of the new entry; once awake it finds the
        // timer and changes to short waits.
        if (m_poller)
            m_poller->wake();
    }
    m_lock.unlock();
}

void YIOLoop::cancelPerformSelectorsWithTarget(const YObject* target) {
    // The withdrawn selectors give up their targets after the lock: the last reference to a target
    // may go with them, and its destructor may call back into the loop.
    YSmartPtr<YMutableArray> withdrawn;
    auto withdraw = [&withdrawn](YRunLoopWorkSelector* selector) {
        if (!withdrawn)
            withdrawn = YMutableArray::array();
        withdrawn->addObject(selector);
        selector->release();  // the entry's or the queue's reference; the array holds one now
    };
    m_lock.lock();
    TimerEntry* entry = m_timers.head;
    while (entry) {
        // Timers made with addTimer have no delayed selector and are skipped; they are withdrawn
        // by removeTimer.
        if (!entry->delayedSelector || !entry->delayedSelector->targetIsEqual(target)) {
            entry = entry->next;
            continue;
        }
        YRunLoopWorkSelector* selector = entry->delayedSelector;
        m_timers.unlink(entry);
        m_timers.recycle(entry);
        withdraw(selector);
        // The unlinked record now belongs to the free list, so its next no longer leads on and the
        // scan restarts.
        entry = m_timers.head;
    }
    uint64_t i = 0;
    while (i < m_queue.count) {
        YRunLoopWorkSelector* selector = m_queue.at(i);
        if (!selector->targetIsEqual(target)) {
            ++i;
            continue;
        }
        // The index stays as it is, since the following selector has moved into this place.
        m_queue.removeAt(i);
        withdraw(selector);
    }
    m_lock.unlock();
    if (!withdrawn)
        return;
    for (uint64_t j = 0; j < withdrawn->count(); ++j)
        static_cast<YRunLoopWorkSelector*>(withdrawn->objectAtIndexNoRetain(j))->releaseTarget();
}

uint64_t YIOLoop::queuedSelectorCount() {
    m_lock.lock();
    // Counts the immediate queue; delayed selectors appear in timerCount instead.
    uint64_t count = m_queue.count;
    m_lock.unlock();
    return count;
}

// ---- sources

int64_t YIOLoop::sourceCount() {
    m_lock.lock();
    // Counts registrations, not sources: one registered for both directions counts as 2.
    int64_t count = static_cast<int64_t>(m_natives.count + m_polls.count);
    m_lock.unlock();
    return count;
}

YResult YIOLoop::addSource(MRunLoopSource* source,
                           YRunLoopSourceSelector* selector,
                           int32_t mask,
                           const char* name) {
    if (!source || !selector)
        return kYResultInvalidArguments;
    const int32_t direction = directionOfMask(mask);
    m_lock.lock();
    YResult result = kYResultOK;
    if (MRunLoopSourceNative* native = yQuery<MRunLoopSourceNative>(source)) {
        // Adding a pair of source and direction that is already present succeeds and keeps the
        // first selector; the new one is ignored.
        if (!findNative(native, direction)) {
            if (!m_poller)
                result = kYResultNotImplemented;
            else if (findNative(native, 3 - direction))
                result = m_poller->update(native, 3);
            else
                result = m_poller->add(native, direction);
            // The entry is made only after the poller accepted the source, so a failure leaves
            // neither a record nor extra references.
            if (result >= 0) {
                NativeEntry* entry = m_natives.acquire();
                native->retain();
                selector->retain();
                entry->source = native;
                entry->selector = selector;
                entry->mask = direction;
                entry->name = name;
                m_natives.pushFront(entry);
                result = kYResultOK;
            }
        }
    } else if (MRunLoopSourcePoll* polled = yQuery<MRunLoopSourcePoll>(source)) {
        if (!findPoll(polled, direction)) {
            // One listener per loop and source, whatever the number of directions registered.
            const bool listening = findPoll(polled, 3 - direction) != nullptr;
            PollEntry* entry = m_polls.acquire();
            polled->retain();
            selector->retain();
            entry->source = polled;
            entry->selector = selector;
            entry->mask = direction;
            entry->name = name;
            entry->visited = false;
            m_polls.pushFront(entry);
            if (!listening) {
                YSmartPtr<PollWakeUpSelector> listener(
                    new PollWakeUpSelector(this, &YIOLoop::onPollSourceWakeUp));
                polled->addWakeUpListener(listener);
            }
            if (m_poller)
                m_poller->wake();
        }
    } else {
        result = kYResultInvalidArguments;
    }
    m_lock.unlock();
    return result;
}

YResult YIOLoop::removeSource(MRunLoopSource* source, int32_t mask) {
    if (!source) {
        yRunLoopLog(kTag, kLogLevel, "trying to remove null source!");
        return kYResultFail;
    }
    const int32_t direction = directionOfMask(mask);
    YSmartPtr<YObject> releaseLater[2];  // released after the lock: destructors may call back in
    m_lock.lock();
    YResult result = kYResultFail;
    if (MRunLoopSourceNative* native = yQuery<MRunLoopSourceNative>(source)) {
        if (NativeEntry* entry = findNative(native, direction)) {
            // Mirrors addSource: with both directions registered, removing 2 narrows the poller's
            // registration to 1, and removing the last direction takes the source out.
            if (!m_poller)
                result = kYResultNotImplemented;
            else if (findNative(native, 3 - direction))
                result = m_poller->update(native, 3 - direction);
            else
                result = m_poller->remove(native);
            // The entry goes even when the poller reported a failure, so the selector is not
            // called through it again.
            m_natives.unlink(entry);
            releaseLater[0] = entry->source->object();
            releaseLater[1] = entry->selector;
            entry->source->release();
            entry->selector->release();
            m_natives.recycle(entry);
            if (result < 0)
                yRunLoopLog(kTag, kLogLevel, "deleteEvent failed!");
        }
    } else if (MRunLoopSourcePoll* polled = yQuery<MRunLoopSourcePoll>(source)) {
        if (PollEntry* entry = findPoll(polled, direction)) {
            // The wake-up listener is shared by both directions, so it stays until the last one
            // goes.
            if (!findPoll(polled, 3 - direction))
                polled->removeWakeUpListenersWithTarget(this);
            m_polls.unlink(entry);
            releaseLater[0] = entry->source->object();
            releaseLater[1] = entry->selector;
            entry->source->release();
            entry->selector->release();
            m_polls.recycle(entry);
        } else {
            yRunLoopLog(kTag, kLogLevel, "failed to find native source %p for event %d", source, mask);
        }
    }
    m_lock.unlock();
    return result;
}

void YIOLoop::onPollSourceWakeUp(YSmartPtr<MRunLoopSourcePoll>) {
    // Takes no m_lock: addSource and removeSource call into the source's listener functions while
    // holding it, so locking here would take the two locks in the opposite order and could
    // deadlock.
    if (!isStopped() && m_poller)
        m_poller->wake();
}

// ---- timers

int64_t YIOLoop::timerCount() {
    m_lock.lock();
    // Includes the entries of performSelectorAfterDelay, which share this list.
    int64_t count = static_cast<int64_t>(m_timers.count);
    m_lock.unlock();
    return count;
}

YTimerEntry YIOLoop::addTimer(YRunLoopTimerSelector* selector,
                              bool repeats,
                              const char* name,
                              double interval) {
    if (!selector)
        return YTimerEntry();
    // Written as a negation so that NaN is caught together with negative values; both become 0.
    if (!(interval >= 0))
        interval = 0;
    m_lock.lock();
    TimerEntry* entry = m_timers.acquire();
    entry->id = m_nextTimerId++;
    selector->retain();
    entry->timerSelector = selector;
    entry->repeats = repeats;
    entry->fireTime = (m_clock ? m_clock(m_clockContext) : referenceTimeNow()) + interval;
    entry->interval = interval;
    entry->name = name;
    m_timers.pushFront(entry);
    // Copied while the lock is held, since a callback on the loop thread may recycle the entry as
    // soon as it is released.
    const int64_t timerId = entry->id;
    if (m_poller)
        m_poller->wake();
    m_lock.unlock();
    return YTimerEntry(this, timerId);
}

void YIOLoop::removeTimer(int64_t timerId) {
    YSmartPtr<YObject> releaseLater;
    YRunLoopWorkSelector* delayed = nullptr;
    m_lock.lock();
    TimerEntry* entry = m_timers.head;
    while (entry && entry->id != timerId)
        entry = entry->next;
    if (!entry) {
        // Also reached for a one-shot timer that has already fired, because timerPass unlinks it
        // before its callback.
        yRunLoopLog(kTag, kLogLevel, "timer entry %d not found", static_cast<int32_t>(timerId));
    } else {
        m_timers.unlink(entry);
        delayed = entry->delayedSelector;  // its references go after the lock
        if (entry->timerSelector) {
            // The second reference is taken before the entry's is released, so the selector is
            // destroyed no earlier than the end of this method, after the unlock.
            releaseLater = entry->timerSelector;
            entry->timerSelector->release();
        }
        m_timers.recycle(entry);
    }
    m_lock.unlock();
    if (delayed) {
        delayed->releaseTarget();
        delayed->release();
    }
}

// ---- host names

int64_t YIOLoop::resolveHostAsync(YString* host, YRunLoopResolveSelector* selector, const char* name) {
    if (!selector)
        return -1;
    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolver::create();
    if (!resolver) {
        yRunLoopLog(kTag, kYLogLevelWarn, "no resolver registered under YSocketAddressResolver");
        return -1;
    }
    m_lock.lock();
    ResolveEntry* entry = m_resolves.acquire();
    entry->id = m_nextRequestId;
    selector->retain();
    // The target stays alive until the answer is delivered, the request is cancelled or the loop
    // is destroyed.
    selector->retainTarget();
    entry->selector = selector;
    entry->name = name;
    entry->resolver = resolver.get();
    resolver->retain();
    // The entry is listed before the lookup starts, because onResolved finds its request through
    // this list.
    m_resolves.pushFront(entry);
    YSmartPtr<ResolvedSelector> listener(new ResolvedSelector(this, &YIOLoop::onResolved, this));
    resolver->addListener(listener);
    resolver->resolveAsync(host);
    const int64_t requestId = m_nextRequestId++;
    m_lock.unlock();
    return requestId;
}

void YIOLoop::onResolved(YSmartPtr<YSocketAddressResolver> resolver,
                         YSmartPtr<YString> host,
                         YSmartPtr<YArray> addresses) {
    m_lock.lock();
    ResolveEntry* entry = m_resolves.head;
    // Matched by resolver, as each request creates its own and the callback does not carry the
    // request number.
    while (entry && entry->resolver != resolver.get())
        entry = entry->next;
    if (!entry) {
        // Cancelled meanwhile.
        m_lock.unlock();
        return;
    }
    // Unlinking under the lock decides the race with cancelResolve: whichever takes the entry out
    // first owns its references, and the other finds nothing.
    m_resolves.unlink(entry);
    YSocketAddressResolver* entryResolver = entry->resolver;
    YRunLoopResolveSelector* selector = entry->selector;  // the entry's references
    const int64_t requestId = entry->id;
    m_resolves.recycle(entry);
    m_lock.unlock();
    entryResolver->cancel();
    entryResolver->release();
    // Runs without the lock, so the callback may start or cancel other requests.
    selector->perform(static_cast<int32_t>(requestId), host, addresses);
    selector->releaseTarget();
    selector->release();
}

void YIOLoop::cancelResolve(int64_t requestId) {
    m_lock.lock();
    ResolveEntry* entry = m_resolves.head;
    while (entry && entry->id != requestId)
        entry = entry->next;
    // An unknown number is ignored silently, which covers a request that has already been
    // answered.
    if (!entry) {
        m_lock.unlock();
        return;
    }
    m_resolves.unlink(entry);
    YSocketAddressResolver* resolver = entry->resolver;
    YRunLoopResolveSelector* selector = entry->selector;
    m_resolves.recycle(entry);
    m_lock.unlock();
    resolver->cancel();
    resolver->release();
    // The selector is let go without being performed, so a cancelled request gives its target no
    // answer.
    selector->releaseTarget();
    selector->release();
}

// ---- diagnostics

void YIOLoop::dumpDebugInfo() {
    m_lock.lock();
    // Logs nothing when no registration or queued selector is left, so output here points to work
    // still held by the loop.
    if (m_natives.head || m_polls.head || m_timers.head || m_resolves.head || m_queue.count) {
        yRunLoopLog(kTag, kLogLevel, "RunLoop %p debug info:", this);
        for (NativeEntry* entry = m_natives.head; entry; entry = entry->next)
            yRunLoopLog(kTag, kLogLevel, "non free native source %s", nameOrNoTag(entry->name));
        for (PollEntry* entry = m_polls.head; entry; entry = entry->next)
            yRunLoopLog(kTag, kLogLevel, "non free poll source %s", nameOrNoTag(entry->name));
        for (TimerEntry* entry = m_timers.head; entry; entry = entry->next)
            yRunLoopLog(kTag, kLogLevel, "timer %s", nameOrNoTag(entry->name));
        for (ResolveEntry* entry = m_resolves.head; entry; entry = entry->next)
            yRunLoopLog(kTag, kLogLevel, "resolve %s", nameOrNoTag(entry->name));
        for (uint64_t i = 0; i < m_queue.count; ++i)
            yRunLoopLog(kTag, kLogLevel, "selector");
    }
    m_lock.unlock();
}
