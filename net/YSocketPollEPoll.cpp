/*
 * Watches socket descriptors with epoll and hands ready ones back as items. Each registration
 * carries its source pointer through the kernel, so wait needs no lookup table, and a null pointer
 * stands for the wake-up pipe. wake and wait cooperate through that pipe and m_wakePending: wake
 * sets the flag and writes a byte, and wait reads the byte and clears the flag. wait blocks
 * without m_lock, so other threads can change registrations or wake it meanwhile.
 */
#include "net/YSocketPollEPoll.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/YLocker.h"
#include "foundation/YResultPosix.h"
#include "net/YNetPrivate.h"
#include "net/YSocketPosix.h"

namespace {

constexpr const char kSocketPollEPollTag[] = "YSocketPollEPoll";

// Mask 3 gives EPOLLIN, EPOLLOUT and EPOLLRDHUP; mask 0 still reports the peer closing. Without
// EPOLLET the registration is level-triggered: a source left unread is reported again by the next
// wait.
uint32_t epollEventsForMask(int32_t mask) {
    uint32_t events = EPOLLRDHUP;
    if (mask & 1)
        events |= EPOLLIN;
    if (mask & 2)
        events |= EPOLLOUT;
    return events;
}

// epoll_create takes no flags, so close-on-exec is added afterwards, keeping the descriptor flags
// already set.
void setCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

YSocketPollEPoll::YSocketPollEPoll() {
    // Linux ignores the size since 2.6.8 but still requires it to be positive.
    m_epoll.reset(epoll_create(1));
    if (!m_epoll.valid()) {
        (void)YResultPosix::resultForLastError();
        yNetLog(kSocketPollEPollTag, kYNetLogWarn, "epoll_create failed");
        return;
    }
    setCloseOnExec(m_epoll.get());

    // Both ends non-blocking: wake never blocks its caller, and a wait never blocks on the byte.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)YResultPosix::resultForLastError();
        yNetLog(kSocketPollEPollTag, kYNetLogWarn, "wake-up pipe failed");
        return;
    }
    m_wakeRead.reset(fds[0]);
    m_wakeWrite.reset(fds[1]);

    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the marker of the wake-up pipe
    if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wakeRead.get(), &event) != 0) {
        (void)YResultPosix::resultForLastError();
        yNetLog(kSocketPollEPollTag, kYNetLogWarn, "wake-up pipe registration failed");
    }
}

YSocketPollEPoll::~YSocketPollEPoll() {}

bool YSocketPollEPoll::canPollSource(MRunLoopSource* source) {
    YLocker locker(&m_lock);
    return source && source->queryClass(YSocketPosix_statics::typeNameVal) != nullptr;
}

// Called with m_lock held. EPOLL_CTL_MOD replaces the events and the data together, so the source
// pointer is supplied again; changing mask 3 to 1 drops the interest in writability.
YResult YSocketPollEPoll::control(int operation, MRunLoopSourceNative* source, int32_t mask) {
    if (!source)
        return kYResultInvalidArguments;
    if (!m_epoll.valid())
        return kYResultFail;
    epoll_event event{};
    event.events = epollEventsForMask(mask);
    event.data.ptr = source;
    if (epoll_ctl(m_epoll.get(), operation, source->nativeHandle(), &event) != 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPollEPoll::add(MRunLoopSourceNative* source, int32_t mask) {
    YLocker locker(&m_lock);
    if (!source)
        return kYResultInvalidArguments;
    if (!m_epoll.valid())
        return kYResultFail;
    epoll_event event{};
    event.events = epollEventsForMask(mask);
    event.data.ptr = source;
    // The kernel refuses a descriptor that is already in the set (EEXIST); a changed mask has to
    // go through update.
    const int returned = epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, source->nativeHandle(), &event);
    if (returned != 0) {
        const YResult result = YResultPosix::resultForLastError();
        yNetLog(kSocketPollEPollTag, kYNetLogDebug, "err epoll add %d", returned);
        return result;
    }
    return kYResultOK;
}

YResult YSocketPollEPoll::update(MRunLoopSourceNative* source, int32_t mask) {
    YLocker locker(&m_lock);
    const YResult result = control(EPOLL_CTL_MOD, source, mask);
    if (result != kYResultOK) {
        yNetLog(kSocketPollEPollTag, kYNetLogDebug, "err epoll update %d", result);
        if (result < 0)
            yNetLog(kSocketPollEPollTag, kYNetLogDebug, "fail");
    }
    return result;
}

YResult YSocketPollEPoll::remove(MRunLoopSourceNative* source) {
    YLocker locker(&m_lock);
    if (!source)
        return kYResultInvalidArguments;
    if (!m_epoll.valid())
        return kYResultFail;
    // A non-null event for kernels before 2.6.9, which require one even for a deletion.
    epoll_event event{};
    if (epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, source->nativeHandle(), &event) != 0) {
        const YResult result = YResultPosix::resultForLastError();
        yNetLog(kSocketPollEPollTag, kYNetLogDebug, "err epoll remove %d", result);
        yNetLog(kSocketPollEPollTag, kYNetLogDebug, "fail");
        return result;
    }
    return kYResultOK;
}

// 2500 microseconds become 2 milliseconds, and 999 become 0, which makes epoll_wait return without
// blocking. The cap keeps the narrowing cast in range.
int32_t YSocketPollEPoll::epollTimeoutMilliseconds(int64_t timeoutMicroseconds) {
    const int64_t milliseconds = timeoutMicroseconds / 1000;  // truncated toward zero
    if (milliseconds < 0)
        return -1;
    if (milliseconds > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(milliseconds);
}

// Bits combine: EPOLLIN with EPOLLRDHUP gives 1 + 8 = 9, data to read and a peer that has finished
// sending. epoll reports EPOLLERR and EPOLLHUP unasked, so a source registered only for reading
// can still get the error bit.
uint32_t YSocketPollEPoll::eventBitsForEpollEvents(uint32_t epollEvents) {
    uint32_t bits = 0;
    if (epollEvents & EPOLLIN)
        bits |= kYRunLoopEventReadable;
    if (epollEvents & EPOLLOUT)
        bits |= kYRunLoopEventWritable;
    if (epollEvents & (EPOLLERR | EPOLLHUP))
        bits |= kYRunLoopEventError;
    if (epollEvents & EPOLLRDHUP)
        bits |= kYRunLoopEventEndOfStream;
    return bits;
}

YResult YSocketPollEPoll::wait(YSocketPollItem* items,
                               int32_t capacity,
                               int32_t* count,
                               int64_t timeoutMicroseconds) {
    if (count)
        *count = 0;
    if (!items || !count || capacity <= 0)
        return kYResultInvalidArguments;

    // Lets a concurrent add, update or remove finish before the wait begins.
    m_lock.lock();
    const int epollFd = m_epoll.get();
    m_lock.unlock();
    if (epollFd < 0)
        return kYResultFail;

    epoll_event events[kMaxItemsPerWait];
    // A capacity of 200 is cut to 64, the size of the stack array; a capacity of 10 stays 10.
    // Sources that did not fit remain ready for a later wait.
    const int maxEvents = capacity < kMaxItemsPerWait ? capacity : kMaxItemsPerWait;
    const int ready = epoll_wait(epollFd, events, maxEvents, epollTimeoutMilliseconds(timeoutMicroseconds));
    // Saved at once, because taking the lock or logging may change errno.
    const int waitError = errno;

    YLocker locker(&m_lock);
    if (ready == 0)
        return kYResultWouldBlockRead;
    if (ready < 0) {
        if (waitError == EINTR) {
            yNetLog(kSocketPollEPollTag, kYNetLogDebug, "epoll interrupted");
            return kYResultWouldBlockRead;
        }
        yNetLog(kSocketPollEPollTag, kYNetLogDebug, "epoll failed ");
        return YResultPosix::resultForErrno(waitError);
    }

    int32_t stored = 0;
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events[i];
        // The byte must be read, or the level-triggered pipe would end each following wait at
        // once. One byte is enough because wake writes no second one while the flag is set.
        // Clearing the flag under the lock lets the next wake write again.
        if (event.data.ptr == nullptr) {
            uint8_t byte;
            ssize_t n;
            do {
                n = read(m_wakeRead.get(), &byte, 1);
            } while (n < 0 && errno == EINTR);
            m_wakePending = false;
            continue;
        }
        const uint32_t bits = eventBitsForEpollEvents(event.events);
        if (bits == 0)
            continue;
        items[stored].source = static_cast<MRunLoopSourceNative*>(event.data.ptr);
        items[stored].events = bits;
        // Counts apart from i, since the pipe and events without a matching bit take no item.
        // Three ready entries including the pipe store two items; the pipe alone stores none and
        // gives the would-block code.
        ++stored;
    }
    *count = stored;
    return stored != 0 ? kYResultOK : kYResultWouldBlockRead;
}

void YSocketPollEPoll::wake() {
    YLocker locker(&m_lock);
    // Three wakes before the next wait leave a single byte. That byte stays in the pipe, so a wake
    // sent while no wait is running still ends the next one.
    if (m_wakePending || !m_wakeWrite.valid())
        return;
    m_wakePending = true;
    const uint8_t zero = 0;
    ssize_t n;
    do {
        n = write(m_wakeWrite.get(), &zero, 1);
    } while (n < 0 && errno == EINTR);
}

int32_t YSocketPollEPoll::pendingWakeBytes() {
    YLocker locker(&m_lock);
    int bytes = 0;
    // Reads the count without consuming the bytes, so a pending wake stays in force; a missing
    // pipe or a failed query counts as 0.
    if (!m_wakeRead.valid() || ioctl(m_wakeRead.get(), FIONREAD, &bytes) != 0)
        return 0;
    return bytes;
}
