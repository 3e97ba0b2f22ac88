#pragma once

#include <cstdint>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YLocker.h"
#include "foundation/YSmartPtr.h"

// Run-loop sources: what a run loop (YRunLoop::addSource) can watch.
//
// Event bits (unsigned), used by native sources, polled sources and the callbacks alike.
enum : uint32_t {
    kYRunLoopEventReadable = 1,
    kYRunLoopEventWritable = 2,
    kYRunLoopEventError = 4,        // error or hang-up
    kYRunLoopEventEndOfStream = 8,  // peer closed its writing side, or end of stream
};

// Anything that can be registered with a run loop; no operations of its own.
// Interface slots: MObject's six only.
class MRunLoopSource : public MObject {
public:
    Y_INTERFACE(MRunLoopSource, MObject);

protected:
    MRunLoopSource() = default;
    ~MRunLoopSource() override = default;
};

// A source with a file descriptor, which the run loop's poller watches. Sockets implement it.
// Interface slot 6: nativeHandle.
class MRunLoopSourceNative : public MRunLoopSource {
public:
    Y_INTERFACE(MRunLoopSourceNative, MRunLoopSource);

    // Slot 6: the descriptor. It must stay open and the same while the source is registered.
    virtual int32_t nativeHandle() = 0;

protected:
    MRunLoopSourceNative() = default;
    ~MRunLoopSourceNative() override = default;
};

class MRunLoopSourcePoll;

// A wake-up listener of a polled source: performed with the source that may have become ready.
using YRunLoopWakeUpSelector = YSelectorOf<void(YSmartPtr<MRunLoopSourcePoll>)>;

// A source that is asked rather than watched: a run loop with a polled source asks it at least
// every 10 ms. Input streams implement it.
// Interface slot 6: pollEvents.
//
// The interface sub-object carries the wake-up listeners: the run loops that watch the source add
// one each (targeting the loop) and remove it by target when they stop watching. A source that may
// have become ready calls performWakeUpListeners() to wake those loops early; the listeners only
// shorten the delay. The listener list has its own lock (held while listeners are added, removed or
// performed; a listener only wakes a poller and never calls back into the source), so any thread
// may call these operations.
class MRunLoopSourcePoll : public MRunLoopSource {
public:
    Y_INTERFACE(MRunLoopSourcePoll, MRunLoopSource);

    // Slot 6: the event bits that are true now for `mask` (1 read or 2 write); 0 when nothing.
    // Called on the run loop's thread with the loop's lock held: it must not block.
    virtual uint32_t pollEvents(int32_t mask) = 0;

    // Appends a listener (retained by the list; its target is not retained).
    void addWakeUpListener(YRunLoopWakeUpSelector* listener) {
        m_wakeUpLock.lock();
        m_wakeUpListeners.add(listener);
        m_wakeUpLock.unlock();
    }
    // Removes (and releases) every listener whose target is `target`.
    void removeWakeUpListenersWithTarget(const YObject* target) {
        m_wakeUpLock.lock();
        m_wakeUpListeners.removeByTarget(target);
        m_wakeUpLock.unlock();
    }
    // Performs every listener with this source.
    void performWakeUpListeners() {
        YSmartPtr<MRunLoopSourcePoll> self(this);
        m_wakeUpLock.lock();
        m_wakeUpListeners.performAll(self);
        m_wakeUpLock.unlock();
    }
    uint64_t wakeUpListenerCount() {
        m_wakeUpLock.lock();
        uint64_t count = m_wakeUpListeners.count();
        m_wakeUpLock.unlock();
        return count;
    }

protected:
    MRunLoopSourcePoll() = default;
    ~MRunLoopSourcePoll() override { m_wakeUpListeners.removeAll(); }

private:
    YDelegateList<YSmartPtr<MRunLoopSourcePoll>> m_wakeUpListeners;
    YRecursiveMutex m_wakeUpLock;
};
