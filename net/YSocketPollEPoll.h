#pragma once

#include "foundation/YHandle.h"
#include "foundation/YRecursiveMutex.h"
#include "net/YSocketPoll.h"

// The epoll poller, registered under "YSocketPoll": level-triggered registrations of the sources'
// descriptors, with the source's interface pointer as each registration's data, and a wake-up pipe
// whose read end is registered with null data. Only sockets (YSocketPosix) are polled here; the run
// loop polls sources without a descriptor itself.
//
// Locking: one recursive mutex guards the registrations and the wake-pending flag. wait takes and
// releases it before blocking (so a concurrent add, update or remove finishes first) and holds it
// again while it turns the events into items, never while blocked in epoll_wait.
//
// Owns the epoll descriptor and both pipe descriptors (closed on destruction). Registered sources
// must be removed before their descriptors are closed; the poller does not check them.
Y_STATICS(YSocketPollEPoll);

class YSocketPollEPoll final : public YInherits<YSocketPoll, YSocketPollEPoll_statics::typeNameVal> {
public:
    ~YSocketPollEPoll() override;

    bool canPollSource(MRunLoopSource* source) override;
    [[nodiscard]] YResult add(MRunLoopSourceNative* source, int32_t mask) override;
    [[nodiscard]] YResult update(MRunLoopSourceNative* source, int32_t mask) override;
    [[nodiscard]] YResult remove(MRunLoopSourceNative* source) override;
    [[nodiscard]] YResult wait(YSocketPollItem* items,
                               int32_t capacity,
                               int32_t* count,
                               int64_t timeoutMicroseconds) override;
    bool canBlock() override { return true; }
    // Writes one byte into the pipe unless a wake is already pending (wakes are coalesced).
    void wake() override;

    // The epoll time-out of a wait: microseconds / 1000 truncated toward zero; -1 (no limit) for a
    // negative time-out; capped at INT32_MAX milliseconds.
    static int32_t epollTimeoutMilliseconds(int64_t timeoutMicroseconds);
    // The run loop's event bits of a set of epoll events (0 when none applies).
    static uint32_t eventBitsForEpollEvents(uint32_t epollEvents);
    // The bytes waiting in the wake-up pipe (0 or 1 while wakes are coalesced); for diagnostics.
    int32_t pendingWakeBytes();

private:
    // Made by the registry, through the implementation's creator. A failure to create the epoll
    // descriptor or the pipe is logged; the poller then answers every operation with -1.
    friend YObject* yClassCreator<YSocketPollEPoll>();
    YSocketPollEPoll();

    // epoll_ctl with the events of mask; the mapped system error on failure.
    YResult control(int operation, MRunLoopSourceNative* source, int32_t mask);

    YRecursiveMutex m_lock;
    YFileDescriptor m_epoll;
    YFileDescriptor m_wakeRead;
    YFileDescriptor m_wakeWrite;
    bool m_wakePending = false;
};
