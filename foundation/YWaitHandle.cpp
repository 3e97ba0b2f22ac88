/*
 * Implements a manual-reset event on a pipe. signal() puts one byte in, reset() takes it out, and
 * wait() only polls the reading end, so the event stays set for further waiters. The pipe must be
 * opened before a signal has effect; waitHandle() does this itself.
 */
#include "foundation/YWaitHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YResultPosix.h"

namespace {

constexpr int32_t kWaitHandleLogDebug = kYLogLevelDebug;

// Milliseconds for poll: negative and NaN become 0, huge values are capped.
int timeoutMilliseconds(double seconds) {
    if (!(seconds > 0.0))
        return 0;
    // Rounds up so a short wait is not turned into a plain check: 0.0004 s is 0.4 ms and becomes
    // 1, not 0. The cap comes before the cast, which is undefined for values outside int.
    const double milliseconds = std::ceil(seconds * 1000.0);
    return milliseconds > 2147483647.0 ? 2147483647 : static_cast<int>(milliseconds);
}

}  // namespace

YSmartPtr<YWaitHandlePosix> YWaitHandlePosix::waitHandle() {
    YSmartPtr<YWaitHandlePosix> handle(new YWaitHandlePosix());
    if (handle->open() != 0)
        return YSmartPtr<YWaitHandlePosix>();
    return handle;
}

YWaitHandlePosix::YWaitHandlePosix() {}

YWaitHandlePosix::~YWaitHandlePosix() {}

YResult YWaitHandlePosix::open() {
    m_lock.lock();
    YResult result = 0;
    // A second open() keeps the existing pipe and answers 0.
    if (!m_readFD.valid()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            result = YResultPosix::resultForLastError();
        } else {
            m_readFD.reset(ends[0]);
            m_writeFD.reset(ends[1]);
        }
    }
    m_lock.unlock();
    return result;
}

void YWaitHandlePosix::signal() {
    m_lock.lock();
    // The flag limits the pipe to one byte: three signals write once, so the single read in
    // reset() empties it.
    if (!m_signalled && m_writeFD.valid()) {
        m_signalled = true;
        const char byte = 1;
        ssize_t written;
        do {
            written = write(m_writeFD.get(), &byte, 1);
        } while (written < 0 && errno == EINTR);
        if (written != 1)
            logMessage("YWaitHandlePosix", this, kWaitHandleLogDebug, "wait handle signal fail %d",
                       static_cast<int32_t>(written));
    }
    m_lock.unlock();
}

void YWaitHandlePosix::reset() {
    m_lock.lock();
    if (m_signalled) {
        m_signalled = false;
        char byte;
        ssize_t count;
        do {
            count = read(m_readFD.get(), &byte, 1);
        } while (count < 0 && errno == EINTR);
    }
    m_lock.unlock();
}

YResult YWaitHandlePosix::wait(double timeoutSeconds) {
    m_lock.lock();
    // Only the descriptor is fetched under the lock; holding it through poll would block the
    // signal() being waited for.
    const int fd = m_readFD.get();
    m_lock.unlock();
    if (fd < 0)
        return -1;
    pollfd entry = {fd, POLLIN, 0};
    const int ready = poll(&entry, 1, timeoutMilliseconds(timeoutSeconds));
    if (ready <= 0)
        return -2;
    return (entry.revents & POLLIN) ? 0 : -1;
}

int32_t YWaitHandlePosix::nativeHandle() {
    m_lock.lock();
    const int fd = m_readFD.get();
    m_lock.unlock();
    return fd;
}

bool YWaitHandlePosix::isSignalled() {
    m_lock.lock();
    const bool signalled = m_signalled;
    m_lock.unlock();
    return signalled;
}
