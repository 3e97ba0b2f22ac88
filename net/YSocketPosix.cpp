/*
 * Runs socket calls for clients and servers over one descriptor that several threads may share. A
 * method copies the descriptor under the socket lock, and calls that may block or move data run
 * with the lock released while a DescriptorUse counts them. The waits all pass through one poll()
 * routine, and the async connect and accept hand over to the run loop helpers of the base. cancel
 * marks the object, wakes the waits and takes the descriptor away; the close is put off until the
 * count of uses is back to zero. The lock is taken again by methods already holding it, so it has
 * to be recursive.
 */
#include "net/YSocketPosix.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"
#include "foundation/YResultPosix.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YNetPrivate.h"

namespace {

constexpr const char kSocketPosixTag[] = "YSocketPosix";

// Address buffers of the transfer and accept calls: large enough for every family used here.
constexpr socklen_t kAddressBufferLength = 128;
// getsockname's buffer.
constexpr socklen_t kLocalNameBufferLength = 1024;
// The control that answers the bytes still queued for sending (SIOCOUTQ).
constexpr unsigned long kSendQueueControl = 0x5411;

// The poll() time-out of a wait: truncate(seconds * 1000), negative waits without limit.
int pollMilliseconds(double seconds) {
    // Truncation drops fractions of a millisecond: 1.2345 s gives 1234, and 0.0005 s gives 0, a
    // poll() that only looks and returns. A tiny negative such as -0.0005 also truncates to zero
    // and does not count as "without limit".
    const double milliseconds = std::trunc(seconds * 1000.0);
    // NaN needs its own test because each comparison with it is false; it would otherwise reach
    // the cast below, which is undefined for NaN.
    if (milliseconds < 0 || std::isnan(milliseconds))
        return -1;
    // Values beyond int, infinity included, are capped at INT_MAX milliseconds, about 24.8 days,
    // so a very long wait can still time out.
    if (milliseconds > INT_MAX)
        return INT_MAX;
    return static_cast<int>(milliseconds);
}

// The answer may point into buffer, so use it only while buffer is in scope.
const char* errorText(int error, char* buffer, size_t size) {
    // GNU strerror_r answers the text, in buffer or static storage.
    return strerror_r(error, buffer, size);
}

}  // namespace

// A use of the descriptor: made under the socket lock, it holds back the close of a concurrent
// cancel until the system call it brackets has returned. fd() is -1 when the socket had none. The
// bytes a transfer moved are added to the socket's totals when the use ends, under the same lock.
class YSocketPosix::DescriptorUse {
public:
    // Caller holds the socket lock.
    explicit DescriptorUse(YSocketPosix* socket) : m_socket(socket), m_fd(socket->m_fd) {
        // A use without a descriptor is not counted; the destructor skips it by the same test,
        // which keeps m_uses balanced.
        if (m_fd >= 0)
            ++m_socket->m_uses;
    }
    // Runs on every way out of the scope. It takes the lock itself, so callers may have released
    // it, as the transfers do, or still hold it, as boundedWait does.
    ~DescriptorUse() {
        if (m_fd < 0)
            return;
        // Taking the lock and closing a held descriptor can both change errno, so code that needs
        // the error of its system call saves errno before the use ends.
        YLocker hold(m_socket->socketLock());
        // The totals are updated before the use is given up, and also when cancel came in the
        // meantime: those bytes did move.
        m_socket->addBytesRead(m_read);
        m_socket->addBytesWritten(m_written);
        m_socket->endDescriptorUse();
    }
    // A copy would end the same use twice and let the descriptor be closed under a running call.
    DescriptorUse(const DescriptorUse&) = delete;
    DescriptorUse& operator=(const DescriptorUse&) = delete;

    int fd() const { return m_fd; }
    void countRead(uint64_t count) { m_read = count; }
    void countWritten(uint64_t count) { m_written = count; }

private:
    // Not a counted reference: the socket has to outlive the use, so whoever calls a method keeps
    // the socket alive until it returns.
    YSocketPosix* m_socket;
    // The number as it was at the start. cancel may set the socket's m_fd to -1 meanwhile, yet the
    // running call and the destructor's test still need the old value.
    int m_fd;
    uint64_t m_read = 0;
    uint64_t m_written = 0;
};

// --- creation ------------------------------------------------------------------------------------

YSocketPosix::YSocketPosix(int descriptor, int32_t protocol, YResult creationResult)
    : m_fd(descriptor), m_protocol(protocol), m_creationResult(creationResult) {}

YSmartPtr<YSocketPosix> YSocketPosix::createSocket(int32_t systemFamily,
                                                   int32_t systemType,
                                                   int32_t protocol,
                                                   bool reuseAddress) {
    // Non-blocking from the socket() call itself: no second call to switch the mode.
    const int fd = ::socket(systemFamily, systemType | SOCK_NONBLOCK, protocol);
    // Taken before the allocation that follows, which could overwrite errno.
    const YResult created = fd < 0 ? YResultPosix::resultForLastError() : kYResultOK;
    YSmartPtr<YSocketPosix> socket(new YSocketPosix(fd, protocol, created));
    // The caller gets an object even on failure; it holds -1 and carries the error in
    // creationResult, so a null test does not detect the failure.
    if (fd < 0)
        return socket;
    if (systemType != SOCK_DGRAM && reuseAddress) {
        int reuse = 1;
        // A refusal is logged and otherwise ignored: the socket stays usable and creationResult
        // remains kYResultOK.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
            char buffer[128];
            yNetLog(kSocketPosixTag, kYNetLogInfo, "reuse address error %s",
                    errorText(errno, buffer, sizeof buffer));
        }
    }
    return socket;
}

YSmartPtr<YSocketPosix> YSocketPosix::socketWithAcceptedDescriptor(int descriptor,
                                                                   const void* peerRecord,
                                                                   uint32_t peerLength) {
    int on = 1;
    // FIONBIO takes a pointer to an int, where non-zero means non-blocking. A failure is only
    // logged, and the descriptor is taken over all the same.
    if (ioctl(descriptor, FIONBIO, &on) < 0)
        yNetLog(kSocketPosixTag, kYNetLogInfo, "setting non-blocking failed");
    return socketWithNonBlockingDescriptor(descriptor, peerRecord, peerLength);
}

YSmartPtr<YSocketPosix> YSocketPosix::socketWithNonBlockingDescriptor(int descriptor,
                                                                      const void* peerRecord,
                                                                      uint32_t peerLength) {
    // Recording the protocol as TCP decides later behaviour: cancel shuts this descriptor down,
    // and its waits need no event counter.
    YSmartPtr<YSocketPosix> socket(new YSocketPosix(descriptor, IPPROTO_TCP, kYResultOK));
    socket->m_peer = YSocketEndpoint::endpointWithSockaddr(peerRecord, peerLength);
    return socket;
}

YSocketPosix::~YSocketPosix() {
    // No call can be using the descriptor any more: the last reference is gone.
    closeDescriptor();
    m_peer = nullptr;
}

YSmartPtr<YString> YSocketPosix::description() {
    // Held over the whole text so that its parts belong to one moment; localEndpoint and
    // pendingWriteCount lock again inside.
    YLocker hold(socketLock());
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("<YSocketPosix[tr %llu tw %llu]",
                           static_cast<unsigned long long>(YSocket::bytesRead()),
                           static_cast<unsigned long long>(YSocket::bytesWritten()));
    if (m_peer)
        text->appendUTF8Format("[peer %N]", m_peer.get());
    // Without a descriptor getsockname fails and this part is left out, for example after cancel.
    if (YSmartPtr<YSocketEndpoint> local = localEndpoint())
        text->appendUTF8Format("[name %N]", local.get());
    text->appendUTF8Format("[wp %lld]>", static_cast<long long>(pendingWriteCount()));
    return text;
}

bool YSocketPosix::isCancelled() {
    YLocker hold(socketLock());
    return m_cancelled;
}

// --- descriptor lifetime -------------------------------------------------------------------------

void YSocketPosix::closeDescriptor() {
    // Makes a second call harmless: cancel followed by the destructor closes once.
    if (m_fd < 0)
        return;
    // The member is cleared first, so from here on new operations find no descriptor while the
    // local copy is shut down and closed.
    const int fd = m_fd;
    m_fd = -1;
    // The number now belongs to someone else: it is neither shut down nor closed here, just
    // forgotten.
    if (m_keepDescriptorOpen)
        return;
    // Shutting down at once wakes the peer and any call blocked on the descriptor (a blocking-mode
    // receive); the number itself stays ours until the last call using it has returned.
    if (m_protocol == IPPROTO_TCP)
        (void)::shutdown(fd, SHUT_RDWR);
    // Example: one thread is in recv and one in poll on descriptor 7, so m_uses is 2. Here 7 moves
    // to m_heldFd and m_fd is -1. The first call to end leaves m_uses at 1, the second brings it
    // to 0 and endDescriptorUse closes 7.
    if (m_uses > 0) {
        m_heldFd.reset(fd);
        return;
    }
    // A failed close is logged but not repeated: Linux frees the number even then, and a second
    // close could hit a descriptor just opened by another thread.
    if (::close(fd) < 0) {
        char buffer[128];
        yNetLog(kSocketPosixTag, kYNetLogDebug, "socket %d close failed with %s", fd,
                errorText(errno, buffer, sizeof buffer));
    }
}

void YSocketPosix::endDescriptorUse() {
    Y_ASSERT(m_uses > 0);
    --m_uses;
    // In the usual case nothing is held back, and the end of the last use leaves the descriptor
    // open for the next call.
    if (m_uses > 0 || !m_heldFd.valid())
        return;
    const int fd = m_heldFd.release();
    if (::close(fd) < 0) {
        char buffer[128];
        yNetLog(kSocketPosixTag, kYNetLogDebug, "socket %d close failed with %s", fd,
                errorText(errno, buffer, sizeof buffer));
    }
}

YResult YSocketPosix::ensureWakePipe() {
    // Once made, the counter is kept until the object goes and is never replaced, so a poll()
    // running without the lock can rely on its number.
    if (m_wakeEvent.valid())
        return kYResultOK;
    // An event counter serves as the pipe: one descriptor, readable for good once cancel has added
    // to it. Non-blocking so that cancel never waits on it; close-on-exec as a private handle.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        // Read before the log call, which might change errno.
        const YResult result = YResultPosix::resultForLastError();
        yNetLog(kSocketPosixTag, kYNetLogDebug, "epic pipe %d", result);
        return result;
    }
    m_wakeEvent.reset(fd);
    return kYResultOK;
}

bool YSocketPosix::shutdownWakesWaiters() const {
    // Both conditions mirror closeDescriptor, which shuts down TCP descriptors only and none that
    // are kept open. If one place changes, the other has to follow, or waits may sleep through a
    // cancel.
    return m_protocol == IPPROTO_TCP && !m_keepDescriptorOpen;
}

void YSocketPosix::wake() {
    // No counter means that no wait so far needed one, or that creating it failed.
    if (!m_wakeEvent.valid()) {
        // The shutdown that follows ends the waits on a TCP descriptor.
        if (shutdownWakesWaiters())
            return;
        yNetLog(kSocketPosixTag, kYNetLogDebug, "no pipe for wake!");
        return;
    }
    // Nobody inside a wait: nothing to wake, and every later wait answers -120 before it polls.
    if (m_waiters == 0)
        return;
    // An eventfd accepts writes of exactly eight bytes, hence the 64-bit type.
    const uint64_t one = 1;
    (void)!::write(m_wakeEvent.get(), &one, sizeof one);
}

void YSocketPosix::cancel() {
    // Woken calls need this lock to go on, so they see the flag and the missing descriptor
    // together. Repeating cancel is harmless: the flag is already set and closeDescriptor finds
    // -1.
    YLocker hold(socketLock());
    m_cancelled = true;
    wake();
    closeDescriptor();
}

int32_t YSocketPosix::nativeHandle() {
    // The number is a snapshot and ownership stays here: a later cancel may close it, so the
    // caller must not close it or keep it beyond the socket.
    YLocker hold(socketLock());
    return m_fd;
}

// --- waits ---------------------------------------------------------------------------------------

YResult YSocketPosix::pendingErrorResult(int fd) {
    // Reading SO_ERROR also clears it, so the code can be fetched once; asking again without a new
    // error gives kYResultFail.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return YResultPosix::resultForLastError();
    if (error != 0)
        return YResultPosix::resultForErrno(error);
    return kYResultFail;
}

YResult YSocketPosix::boundedWait(WaitKind kind, double seconds, bool* readable, bool* writable) {
    // The lock is given up around poll() with a single unlock, so callers must not hold it
    // themselves; a second level would keep cancel out for the whole wait.
    YLocker hold(socketLock());
    // Covers a socket that was cancelled as well as one whose creation failed.
    if (m_fd < 0)
        return kYResultNotReady;
    // A TCP descriptor polls alone: cancel's shutdown makes it ready (hung up) at once, which saves
    // every connection a descriptor of its own for the wake-up. A wait that began before
    // setKeepDescriptorOpen is still woken that way only, and so is not ended by a later cancel.
    if (!shutdownWakesWaiters()) {
        if (const YResult piped = ensureWakePipe(); piped < 0) {
            yNetLog(kSocketPosixTag, kYNetLogDebug, "pipe creation failed");
            return piped;
        }
    }
    short events = 0;
    switch (kind) {
        case WaitKind::kRead:
            events = POLLIN;
            break;
        case WaitKind::kWrite:
            events = POLLOUT;
            break;
        case WaitKind::kReadWrite:
            events = POLLIN | POLLOUT;
            break;
    }
    // Counted before the lock is released, so that a cancel during poll() cannot close the number
    // and have it reused for another file.
    DescriptorUse use(this);
    // Without a counter the second entry is -1, which poll() skips.
    pollfd fds[2] = {{use.fd(), events, 0}, {m_wakeEvent.get(), POLLIN, 0}};
    const int milliseconds = pollMilliseconds(seconds);

    // Raised before the unlock: a cancel that gets the lock next must see a waiter, or wake would
    // skip the write. If it comes before poll() has started, the counter is already readable and
    // poll() returns at once.
    ++m_waiters;
    socketLock()->unlock();
    const int ready = ::poll(fds, 2, milliseconds);
    // Saved before the lock is taken again, which may change errno.
    const int pollError = errno;
    socketLock()->lock();
    --m_waiters;

    // Tested before the poll result, because the shutdown made by cancel looks like a hang-up and
    // would otherwise be reported as end of stream or a socket error.
    if (m_cancelled)
        return kYResultCancelled;
    // The time-out is told as "would block"; a combined wait uses the write code. Callers that
    // want kYResultTimeout translate it, as connectWithTimeout and acceptWithTimeout do.
    const YResult timedOut = kind == WaitKind::kRead ? kYResultWouldBlockRead : kYResultWouldBlockWrite;
    if (ready == 0)
        return timedOut;
    // An interrupted poll() (EINTR) ends here too: the wait is not resumed, and its remaining time
    // is the caller's concern.
    if (ready < 0)
        return YResultPosix::resultForErrno(pollError);

    // With cancel ruled out the counter cannot be what became ready, since nothing else writes to
    // it; a positive result therefore concerns the socket itself.
    const short revents = fds[0].revents;
    switch (kind) {
        case WaitKind::kRead:
            // Data goes before hang-up: when the peer sends 10 bytes and closes, poll() may report
            // POLLIN and POLLHUP together. The answer is OK, the caller reads the 10 bytes, and
            // the next receive reports the end of the stream.
            if (revents & POLLIN)
                return kYResultOK;
            if (revents & (POLLERR | POLLNVAL))
                return pendingErrorResult(use.fd());
            if (revents & POLLHUP)
                return kYResultEndOfStream;
            return kYResultOK;
        case WaitKind::kWrite:
            // For a writer a hang-up is a failure as well. A refused connect shows up here, and
            // SO_ERROR supplies the reason.
            if (revents & (POLLERR | POLLHUP | POLLNVAL))
                return pendingErrorResult(use.fd());
            return kYResultOK;
        case WaitKind::kReadWrite:
            // The two flags are written on kYResultOK only; after an error, hang-up, time-out or
            // cancel they keep what the caller put there.
            if (revents & (POLLERR | POLLNVAL))
                return pendingErrorResult(use.fd());
            if (revents & POLLHUP)
                return kYResultEndOfStream;
            if (readable)
                *readable = (revents & POLLIN) != 0;
            if (writable)
                *writable = (revents & POLLOUT) != 0;
            return kYResultOK;
    }
    return kYResultOK;
}

YResult YSocketPosix::pollReadWithTimeout(double seconds) {
    return boundedWait(WaitKind::kRead, seconds, nullptr, nullptr);
}

YResult YSocketPosix::waitWritable(double seconds) {
    return boundedWait(WaitKind::kWrite, seconds, nullptr, nullptr);
}

YResult YSocketPosix::pollWriteWithTimeout(double seconds) {
    return boundedWait(WaitKind::kWrite, seconds, nullptr, nullptr);
}

YResult YSocketPosix::waitReadWrite(bool* readable, bool* writable, double seconds) {
    return boundedWait(WaitKind::kReadWrite, seconds, readable, writable);
}

// --- connection ----------------------------------------------------------------------------------

YResult YSocketPosix::bind(YSocketEndpoint* endpoint) {
    // A null endpoint and one without an address record end alike in kYResultFail, before the
    // descriptor is touched.
    YSmartPtr<YData> record = endpoint ? endpoint->sockaddrData() : nullptr;
    if (!record)
        return kYResultFail;
    YLocker hold(socketLock());
    if (::bind(m_fd, static_cast<const sockaddr*>(record->bytes()),
               static_cast<socklen_t>(record->length())) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPosix::connect(YSocketEndpoint* endpoint) {
    // The record is fetched before locking and kept by this local pointer, so its bytes stay valid
    // during the unlocked connect call.
    YSmartPtr<YData> record = endpoint ? endpoint->sockaddrData() : nullptr;
    socketLock()->lock();
    // Set before the outcome is known: peerEndpoint names the target even after a failed connect,
    // and a null endpoint clears the former peer.
    m_peer = endpoint;
    if (!record) {
        socketLock()->unlock();
        return kYResultFail;
    }
    int result = 0;
    int error = 0;
    {
        // A connect can wait when the descriptor was switched to blocking mode: made without the
        // lock, so that cancel still gets through.
        DescriptorUse use(this);
        socketLock()->unlock();
        result = ::connect(use.fd(), static_cast<const sockaddr*>(record->bytes()),
                           static_cast<socklen_t>(record->length()));
        // Saved inside the scope, because the end of the use may lock and close and so change
        // errno.
        error = errno;
    }
    if (result == 0)
        return kYResultOK;
    return YResultPosix::resultForErrno(error);
}

YResult YSocketPosix::connectWithTimeout(YSocketEndpoint* endpoint, double seconds) {
    const YResult result = connect(endpoint);
    // Only a connection still in progress goes on to the wait; immediate success and other errors
    // are final.
    if (result != kYResultWouldBlockWrite)
        return result;
    // Writable means the handshake has ended. Success gives kYResultOK, while a refusal arrives as
    // the mapped SO_ERROR through pendingErrorResult.
    const YResult waited = waitWritable(seconds);
    if (waited == kYResultWouldBlockWrite)
        return kYResultTimeout;
    return waited;
}

YResult YSocketPosix::connectAsync(YRunLoop* runLoop,
                                   YSocketEndpoint* endpoint,
                                   YSocketConnectCompletion* completion,
                                   const char* name) {
    // Checked before connect, so a call without a run loop leaves the peer and the connection as
    // they were.
    if (!runLoop)
        return kYResultInvalidArguments;
    const YResult result = connect(endpoint);
    // A connect that finishes or fails at once is told by the return value alone; the completion
    // is not handed on, so callers must handle kYResultOK here as "already connected".
    if (result != kYResultWouldBlockWrite)
        return result;
    return startConnectAsync(runLoop, static_cast<YSocket*>(this), completion, name);
}

void YSocketPosix::cancelConnectAsync() {
    withdrawConnectAsync();
}

// --- transfer ------------------------------------------------------------------------------------

template <class Send>
YResult YSocketPosix::sendWithDescriptor(uint64_t* outCount, Send&& send) {
    // Locks by hand because the use must begin under the lock while the send itself runs outside
    // it. A short send is a success: with 1000 of 4000 bytes taken, the answer is kYResultOK with
    // a count of 1000, and the caller sends the rest.
    ssize_t sent = 0;
    int error = 0;
    {
        socketLock()->lock();
        if (m_fd < 0) {
            socketLock()->unlock();
            return kYResultNotReady;
        }
        DescriptorUse use(this);
        socketLock()->unlock();
        sent = send(use.fd());
        error = errno;
        if (sent > 0)
            use.countWritten(static_cast<uint64_t>(sent));
    }
    if (sent < 0) {
        // The one error that sets the count, to 0. For the others outCount keeps its old value and
        // must not be read.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (outCount)
                *outCount = 0;
            return kYResultWouldBlockWrite;
        }
        return YResultPosix::resultForErrno(error);
    }
    if (outCount)
        *outCount = static_cast<uint64_t>(sent);
    // A send of 0 bytes maps to kYResultEndOfStream, so sendGather answers an empty request itself
    // before coming here.
    return sent == 0 ? kYResultEndOfStream : kYResultOK;
}

YResult YSocketPosix::sendTo(const void* bytes, uint64_t length, uint64_t* outCount, YSocketEndpoint* to) {
    sockaddr_storage address;
    uint32_t addressLength = 0;
    // The address is copied to the stack before the lock is taken; without an endpoint the bytes
    // go to the connected peer.
    if (to) {
        const YResult result = to->getSockaddr(&address, kAddressBufferLength, &addressLength);
        if (result < 0) {
            yNetLog(kSocketPosixTag, kYNetLogDebug, "failed to obtain socket address, failing");
            return result;
        }
    }
    // MSG_NOSIGNAL: a peer that went away answers EPIPE (-109) here instead of ending the process
    // with SIGPIPE, whatever the process's signal set-up.
    return sendWithDescriptor(outCount, [&](int fd) {
        if (to)
            return ::sendto(fd, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                            addressLength);
        return ::send(fd, bytes, length, MSG_NOSIGNAL);
    });
}

YResult YSocketPosix::sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount) {
    iovec vectors[kMaxGatherPieces];
    size_t used = 0;
    // Empty pieces take up no slot: lengths 0, 5, 0, 7 become two vectors with 12 bytes in all.
    // After 64 filled slots the loop stops, and the byte count, which may end inside a piece,
    // tells the caller where to resume.
    for (uint64_t i = 0; i < count && used < kMaxGatherPieces; ++i) {
        if (pieces[i].length == 0)
            continue;
        // iovec has no const form; sendmsg only reads from the memory.
        vectors[used].iov_base = const_cast<void*>(pieces[i].bytes);
        vectors[used].iov_len = static_cast<size_t>(pieces[i].length);
        ++used;
    }
    if (used == 0) {
        if (outCount)
            *outCount = 0;
        return kYResultOK;
    }
    // Zeroed so that the message carries neither an address nor control data; it goes to the
    // connected peer.
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    return sendWithDescriptor(outCount, [&](int fd) { return ::sendmsg(fd, &message, MSG_NOSIGNAL); });
}

YResult YSocketPosix::receiveFrom(void* buffer,
                                  uint64_t capacity,
                                  uint64_t* outCount,
                                  YSmartPtr<YSocketEndpoint>* from) {
    sockaddr_storage address;
    // In and out value: the room available before the call, the length of the sender's address
    // after it.
    socklen_t addressLength = kAddressBufferLength;
    ssize_t received = 0;
    int error = 0;
    {
        socketLock()->lock();
        if (m_fd < 0) {
            socketLock()->unlock();
            return kYResultNotReady;
        }
        DescriptorUse use(this);
        socketLock()->unlock();
        // Without a holder the sender's address is not asked for at all.
        received = from ? ::recvfrom(use.fd(), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&address),
                                     &addressLength)
                        : ::recv(use.fd(), buffer, capacity, 0);
        // As in the send path, errno is kept before the use ends and may overwrite it.
        error = errno;
        if (received > 0)
            use.countRead(static_cast<uint64_t>(received));
    }
    if (received < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (outCount)
                *outCount = 0;
            return kYResultWouldBlockRead;
        }
        return YResultPosix::resultForErrno(error);
    }
    if (received == 0) {
        if (outCount)
            *outCount = 0;
        return kYResultEndOfStream;
    }
    // Connected stream sockets report no sender address (length 0).
    if (from && addressLength > 0) {
        // The kernel reports the full length of an address even when it had to cut it to fit, so
        // the length is limited to what the buffer holds.
        const uint32_t length = addressLength < kAddressBufferLength ? addressLength : kAddressBufferLength;
        // An endpoint already in the holder is overwritten in place, which saves an object per
        // datagram. Anyone sharing that endpoint sees its address change with the next receive.
        if (*from)
            (void)(*from)->setSockaddr(&address, length);
        else
            *from = YSocketEndpoint::endpointWithSockaddr(&address, length);
    }
    if (outCount)
        *outCount = static_cast<uint64_t>(received);
    return kYResultOK;
}

// --- endpoints -----------------------------------------------------------------------------------

YSmartPtr<YSocketEndpoint> YSocketPosix::localEndpoint() {
    YLocker hold(socketLock());
    // Aligned for sockaddr_storage because the bytes are read through sockaddr pointers.
    alignas(sockaddr_storage) uint8_t buffer[kLocalNameBufferLength];
    socklen_t length = sizeof buffer;
    // Also the way out without a descriptor: getsockname on -1 fails and the answer is null.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(buffer), &length) < 0)
        return nullptr;
    if (length > sizeof buffer)
        length = sizeof buffer;
    return YSocketEndpoint::endpointWithSockaddr(buffer, length);
}

YSmartPtr<YSocketEndpoint> YSocketPosix::peerEndpoint() {
    // connect may replace m_peer on another thread, so the pointer is copied under the lock.
    YLocker hold(socketLock());
    return m_peer;
}

// --- options -------------------------------------------------------------------------------------

YResult YSocketPosix::getIntOption(int level, int name, int* value, bool locked) {
    // Either way keeps the descriptor from being closed during the call: locked holds the lock
    // throughout, the other form counts a use and lets other threads in. On failure value is not
    // filled in, so the getters start it at 0.
    socklen_t length = sizeof *value;
    int result = 0;
    if (locked) {
        YLocker hold(socketLock());
        result = getsockopt(m_fd, level, name, value, &length);
    } else {
        socketLock()->lock();
        DescriptorUse use(this);
        socketLock()->unlock();
        result = getsockopt(use.fd(), level, name, value, &length);
    }
    return result < 0 ? YResultPosix::resultForLastError() : kYResultOK;
}

YResult YSocketPosix::setIntOption(int level, int name, int value, bool locked) {
    int result = 0;
    if (locked) {
        YLocker hold(socketLock());
        result = setsockopt(m_fd, level, name, &value, sizeof value);
    } else {
        socketLock()->lock();
        DescriptorUse use(this);
        socketLock()->unlock();
        result = setsockopt(use.fd(), level, name, &value, sizeof value);
    }
    return result < 0 ? YResultPosix::resultForLastError() : kYResultOK;
}

YResult YSocketPosix::setBroadcast(bool enabled) {
    return setIntOption(SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0, true);
}

YResult YSocketPosix::setMulticastTTL(int32_t ttl) {
    return setIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl, true);
}

YResult YSocketPosix::joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    // Both addresses go unchanged into s_addr, so the caller passes them in network byte order. An
    // interface of 0 leaves the choice to the kernel.
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    YLocker hold(socketLock());
    if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPosix::leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    YLocker hold(socketLock());
    if (setsockopt(m_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

int32_t YSocketPosix::receiveBufferSize() {
    int value = 0;
    // 0 stands for "could not be read"; the error code is dropped. The other integer getters do
    // the same.
    return getIntOption(SOL_SOCKET, SO_RCVBUF, &value, true) < 0 ? 0 : value;
}

YResult YSocketPosix::setReceiveBufferSize(int32_t size) {
    YLocker hold(socketLock());
    int value = 0;
    if (setIntOption(SOL_SOCKET, SO_RCVBUF, size, true) < 0 ||
        getIntOption(SOL_SOCKET, SO_RCVBUF, &value, true) < 0)
        return kYResultFail;
    return value == size ? kYResultOK : kYResultFail;
}

int32_t YSocketPosix::sendBufferSize() {
    int value = 0;
    return getIntOption(SOL_SOCKET, SO_SNDBUF, &value, true) < 0 ? 0 : value;
}

YResult YSocketPosix::setSendBufferSize(int32_t size) {
    YLocker hold(socketLock());
    int value = 0;
    if (setIntOption(SOL_SOCKET, SO_SNDBUF, size, true) < 0 ||
        getIntOption(SOL_SOCKET, SO_SNDBUF, &value, true) < 0)
        return kYResultFail;
    return value == size ? kYResultOK : kYResultFail;
}

bool YSocketPosix::keepAlive() {
    int value = 0;
    return getIntOption(SOL_SOCKET, SO_KEEPALIVE, &value, true) >= 0 && value != 0;
}

YResult YSocketPosix::setKeepAlive(bool enabled) {
    // The mapped errno is reduced to kYResultFail here, unlike in the setters that pass the result
    // through.
    return setIntOption(SOL_SOCKET, SO_KEEPALIVE, enabled ? 1 : 0, true) < 0 ? kYResultFail : kYResultOK;
}

int32_t YSocketPosix::keepAliveIdle() {
    int value = 0;
    return getIntOption(IPPROTO_TCP, TCP_KEEPIDLE, &value, false) < 0 ? 0 : value;
}

YResult YSocketPosix::setKeepAliveIdle(int32_t seconds) {
    return setIntOption(IPPROTO_TCP, TCP_KEEPIDLE, seconds, false);
}

int32_t YSocketPosix::keepAliveInterval() {
    int value = 0;
    return getIntOption(IPPROTO_TCP, TCP_KEEPINTVL, &value, false) < 0 ? 0 : value;
}

YResult YSocketPosix::setKeepAliveInterval(int32_t seconds) {
    return setIntOption(IPPROTO_TCP, TCP_KEEPINTVL, seconds, false);
}

int32_t YSocketPosix::keepAliveCount() {
    int value = 0;
    return getIntOption(IPPROTO_TCP, TCP_KEEPCNT, &value, false) < 0 ? 0 : value;
}

YResult YSocketPosix::setKeepAliveCount(int32_t count) {
    // The three keep-alive values work together: with 60 s idle, a 10 s interval and 5 probes, a
    // silent peer is given up after about 60 + 5 * 10 = 110 seconds. They take effect only once
    // setKeepAlive has switched probing on.
    return setIntOption(IPPROTO_TCP, TCP_KEEPCNT, count, false);
}

int32_t YSocketPosix::receiveLowWater() {
    int value = 0;
    return getIntOption(SOL_SOCKET, SO_RCVLOWAT, &value, true) < 0 ? 0 : value;
}

int32_t YSocketPosix::sendLowWater() {
    int value = 0;
    return getIntOption(SOL_SOCKET, SO_SNDLOWAT, &value, true) < 0 ? 0 : value;
}

YResult YSocketPosix::setKeepDescriptorOpen() {
    // There is no way back: the flag is never cleared. From now on cancel and the destructor
    // merely forget the number, so the other owner must fetch it with nativeHandle before a cancel
    // and close it itself.
    YLocker hold(socketLock());
    m_keepDescriptorOpen = true;
    return kYResultOK;
}

YResult YSocketPosix::setBlocking(bool blocking) {
    YLocker hold(socketLock());
    // FIONBIO asks for the opposite of the parameter: 1 makes the descriptor non-blocking.
    int nonBlocking = blocking ? 0 : 1;
    if (ioctl(m_fd, FIONBIO, &nonBlocking) < 0) {
        const YResult result = YResultPosix::resultForLastError();
        yNetLog(kSocketPosixTag, kYNetLogDebug, "socket blocking %d failed", blocking ? 1 : 0);
        return result;
    }
    return kYResultOK;
}

namespace {

// Rounding down keeps the microseconds from going negative: 2.25 gives 2 s and 250000 us, while
// -0.5 gives -1 s and 500000 us. Zero gives 0/0, which the socket time-out options take as no
// limit.
timeval timevalOfSeconds(double seconds) {
    const double whole = std::floor(seconds);
    timeval value{};
    value.tv_sec = static_cast<time_t>(whole);
    value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1000000.0);
    return value;
}

}  // namespace

YResult YSocketPosix::setReceiveTimeout(double seconds) {
    // Matters after setBlocking(true): a receive that runs out of time then fails with EAGAIN and
    // is told as kYResultWouldBlockRead. The poll() waits use their own time-out.
    const timeval value = timevalOfSeconds(seconds);
    socketLock()->lock();
    DescriptorUse use(this);
    socketLock()->unlock();
    if (setsockopt(use.fd(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPosix::setSendTimeout(double seconds) {
    // The counterpart for sending; an expired time-out comes back from the transfers as
    // kYResultWouldBlockWrite.
    const timeval value = timevalOfSeconds(seconds);
    socketLock()->lock();
    DescriptorUse use(this);
    socketLock()->unlock();
    if (setsockopt(use.fd(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPosix::setNoDelay() {
    return setIntOption(IPPROTO_TCP, TCP_NODELAY, 1, true);
}

YResult YSocketPosix::noDelay(bool* enabled) {
    int value = 0;
    const YResult result = getIntOption(IPPROTO_TCP, TCP_NODELAY, &value, true);
    // enabled is written on success only, so it keeps the caller's value when the option cannot be
    // read.
    if (result >= 0 && enabled)
        *enabled = value != 0;
    return result;
}

int64_t YSocketPosix::unsentByteCount() {
    YLocker hold(socketLock());
    int queued = 0;
    // For TCP the count includes bytes sent but not yet acknowledged, so it reaches 0 only when
    // the peer's system has confirmed them all. -1 means it could not be read.
    if (ioctl(m_fd, kSendQueueControl, &queued) < 0)
        return -1;
    return queued;
}

int64_t YSocketPosix::pendingWriteCount() {
    YLocker hold(socketLock());
    // The answer is the same in every state, so description always ends in [wp -1]>.
    return -1;
}

YResult YSocketPosix::setTTL(int64_t ttl) {
    return setIntOption(IPPROTO_IP, IP_TTL, static_cast<int>(ttl), false);
}

YResult YSocketPosix::ttl(int64_t* ttl) {
    int value = 0;
    const YResult result = getIntOption(IPPROTO_IP, IP_TTL, &value, false);
    if (result >= 0 && ttl)
        *ttl = value;
    return result;
}

// --- server --------------------------------------------------------------------------------------

YResult YSocketPosix::listen(int32_t backlog) {
    YLocker hold(socketLock());
    if (::listen(m_fd, backlog) < 0)
        return YResultPosix::resultForLastError();
    return kYResultOK;
}

YResult YSocketPosix::accept(YSmartPtr<YSocket>* outSocket) {
    sockaddr_storage peer;
    socklen_t peerLength = kAddressBufferLength;
    int accepted = -1;
    int error = 0;
    {
        socketLock()->lock();
        if (m_fd < 0) {
            socketLock()->unlock();
            return kYResultNotReady;
        }
        // Without the lock: a listener switched to blocking mode waits here, and cancel must reach it.
        DescriptorUse use(this);
        socketLock()->unlock();
        // Non-blocking from acceptance on, as a socket of this class always is.
        accepted = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK);
        error = errno;
    }
    if (accepted < 0)
        return YResultPosix::resultForErrno(error);
    // Same limit as for received addresses: never read past what the buffer can hold.
    if (peerLength > kAddressBufferLength)
        peerLength = kAddressBufferLength;
    // From here the new object owns the descriptor. If outSocket is null nobody keeps the object,
    // and the connection is closed again on return.
    YSmartPtr<YSocketPosix> socket = socketWithNonBlockingDescriptor(accepted, &peer, peerLength);
    if (outSocket)
        *outSocket = socket;
    return kYResultOK;
}

YResult YSocketPosix::acceptWithTimeout(YSmartPtr<YSocket>* outSocket, double seconds) {
    // Waiting and accepting are separate steps: another thread may take the connection in between,
    // and then the caller gets whatever accept answers, without a second wait.
    const YResult waited = pollReadWithTimeout(seconds);
    if (waited == kYResultWouldBlockRead)
        return kYResultTimeout;
    if (waited < 0)
        return waited;
    return accept(outSocket);
}

YResult YSocketPosix::acceptAsync(YRunLoop* runLoop, YSocketAcceptCompletion* completion, const char* name) {
    // No accept is tried here first, unlike connectAsync with its immediate connect: connections
    // already waiting are left to the run loop registration too.
    if (!runLoop)
        return kYResultInvalidArguments;
    return startAcceptAsync(runLoop, static_cast<YSocket*>(this), completion, name);
}

void YSocketPosix::cancelAcceptAsync() {
    withdrawAcceptAsync();
}
