#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// The readiness poller behind the run loop: the loop registers the descriptors of its native
// sources, blocks in wait until one is ready or the loop is woken, and turns the reported items into
// source callbacks. The implementation (YSocketPollEPoll, library net) is found through the class
// registry under "YSocketPoll", so this header is abstract and inline only: the run loop
// (foundation) includes it without linking net.
//
// Event bits of a ready item are the run loop's (foundation/MRunLoopSource.h): 1 readable,
// 2 writable, 4 error or hang-up, 8 peer closed its writing side. Registration masks: 1 read,
// 2 write.
//
// Threads: the run-loop thread calls wait; any thread may call add, update, remove and wake.
// Implementations guard their state with a recursive mutex that wait does not hold while blocked.
Y_STATICS(YSocketPoll);

// One ready source as wait hands it back. The source is not retained: it is the pointer given to
// add, valid while the source stays registered.
struct YSocketPollItem {
    MRunLoopSourceNative* source;
    uint32_t events;
};

class YSocketPoll : public YInherits<YObject, YSocketPoll_statics::typeNameVal> {
public:
    // Slot 11: whether this poller can watch the source (a YSocketPosix for the epoll poller).
    virtual bool canPollSource(MRunLoopSource* source) = 0;
    // Slot 12: registers the source's descriptor for mask (1 read, 2 write; peer-closed always).
    // 0, or the system error as a result code.
    [[nodiscard]] virtual YResult add(MRunLoopSourceNative* source, int32_t mask) = 0;
    // Slot 13: replaces the interest of a registered source by the same rules.
    [[nodiscard]] virtual YResult update(MRunLoopSourceNative* source, int32_t mask) = 0;
    // Slot 14: ends the registration. Sources are removed before their descriptor is closed.
    [[nodiscard]] virtual YResult remove(MRunLoopSourceNative* source) = 0;
    // Slot 15: waits at most timeoutMicroseconds (negative: without limit; 0: does not block) for at
    // most min(capacity, 64) items, stores them in items and their number in *count. 0 when at least
    // one item was stored; -102 when none (time-out, interruption by a signal, or only a wake-up);
    // another negative code on a system failure. Allocates nothing.
    [[nodiscard]] virtual YResult wait(YSocketPollItem* items,
                                       int32_t capacity,
                                       int32_t* count,
                                       int64_t timeoutMicroseconds) = 0;
    // Slot 16: whether the run loop may block in wait (true when wake can cut a wait short).
    virtual bool canBlock() { return false; }
    // Slot 17: makes a concurrent wait, or else the next one, return at once. Any thread.
    virtual void wake() {}
    // Slots 18 to 20: reserved operations that no poller of the system implements.
    virtual int32_t reservedOperation18() { return 0; }
    [[nodiscard]] virtual YResult reservedOperation19() { return kYResultNotImplemented; }
    [[nodiscard]] virtual YResult reservedOperation20() { return kYResultNotImplemented; }

    // The most items one wait takes.
    static constexpr int32_t kMaxItemsPerWait = 64;

    // A new poller: the first implementation registered under "YSocketPoll", confirmed by the type
    // query; null when none is registered (net not linked). The run loop calls it once.
    static YSmartPtr<YSocketPoll> socketPoll() {
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        return factory->createInstanceAs<YSocketPoll>(YSocketPoll_statics::typeNameVal, 0);
    }

protected:
    YSocketPoll() = default;
};
