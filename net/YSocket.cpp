/*
 * Implements the parts of a socket that do not depend on how bytes move: one-shot asynchronous
 * connect and accept, default answers for optional operations, and factories that hand out
 * YSocketPosix objects. An asynchronous request goes through start, which stores the run loop,
 * completion and source and then registers the source; the loop later calls connectEvent or
 * acceptEvent. Both events and both withdraw methods go through finish, so whichever comes first
 * takes the stored completion and the other finds nothing. Connect and accept state share one
 * socket lock, released here before the run loop or a completion is called.
 */
#include "net/YSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocketPosix.h"

// --- pending registrations ---------------------------------------------------------------------

template <class Completion>
template <class Selector>
YResult YSocketPendingRegistration<Completion>::start(YRecursiveMutex* lock,
                                                      YRunLoop* runLoop,
                                                      MRunLoopSource* source,
                                                      Completion* completion,
                                                      Selector* selector,
                                                      uint32_t direction,
                                                      const char* name,
                                                      bool onlyOne) {
    {
        YLocker hold(lock);
        // A non-null m_runLoop is the pending flag. With onlyOne set, the new completion is not
        // stored and will not be performed, yet the caller still gets 0.
        if (onlyOne && m_runLoop)
            return kYResultOK;
        // Stored before the source is registered, because the loop thread may deliver the event as
        // soon as addSource has it, and finish must then find the completion.
        m_runLoop = runLoop;
        m_completion = completion;
        m_source = source;
    }
    // The run loop is called without the socket lock: it may ask the socket for its descriptor
    // under its own lock.
    const YResult added = runLoop->addSource(source, selector, direction, name);
    // Without a registration no event will come to empty the fields, and a leftover m_runLoop
    // would make later onlyOne calls believe a request is pending.
    if (added < 0) {
        YLocker hold(lock);
        clear();
        return added;
    }
    return kYResultOK;
}

template <class Completion>
bool YSocketPendingRegistration<Completion>::finish(YRecursiveMutex* lock,
                                                    uint32_t direction,
                                                    YSmartPtr<Completion>* completion) {
    // Declared outside the locked block so that this reference keeps the run loop alive for
    // removeSource after the lock is gone.
    YSmartPtr<YRunLoop> runLoop;
    MRunLoopSource* source = nullptr;
    {
        YLocker hold(lock);
        // Taking the fields out under the lock settles a race between the event and a withdrawal:
        // the first caller leaves m_runLoop null, so the second returns false and the completion
        // cannot be performed twice.
        runLoop = std::move(m_runLoop);
        *completion = std::move(m_completion);
        source = std::exchange(m_source, nullptr);
    }
    if (!runLoop)
        return false;
    (void)runLoop->removeSource(source, direction);
    return true;
}

template <class Completion>
void YSocketPendingRegistration<Completion>::clear() {
    m_runLoop = nullptr;
    m_completion = nullptr;
    m_source = nullptr;
}

// The result an asynchronous connect or accept completes with for the event bits of its
// registration, when they report no readiness: -1 on an error event, -103 on hang-up, else 0.
static YResult resultOfEvents(uint32_t events) {
    // The error bit is tested first, so an event carrying both error and end of stream gives -1,
    // not -103.
    if (events & kYRunLoopEventError)
        return kYResultFail;
    if (events & kYRunLoopEventEndOfStream)
        return kYResultEndOfStream;
    return kYResultOK;
}

// --- YSocket -------------------------------------------------------------------------------------

YSocket::YSocket() {}

// A run loop retains a registered socket, so a socket is only destroyed once its connect and
// accept registrations are gone; what is left to release here is the stored completion.
YSocket::~YSocket() {
    m_connect.clear();
}

YResult YSocket::startConnectAsync(YRunLoop* runLoop,
                                   MRunLoopSource* source,
                                   YSocketConnectCompletion* completion,
                                   const char* name) {
    // The final false lets a second connect replace the stored loop and completion, unlike accept,
    // which keeps the pending one.
    const YResult added = m_connect.start(&m_lock, runLoop, source, completion,
                                          ySelector(this, &YSocket::connectEvent).get(), kYRunLoopEventWritable,
                                          name ? name : "socket connect", false);
    // A successful registration returns 0, but the connection itself is still in progress, so the
    // caller is told -101. Only a negative registration code passes through unchanged.
    return added < 0 ? added : kYResultWouldBlockWrite;
}

void YSocket::connectEvent(YSmartPtr<MRunLoopSource>, uint32_t events) {
    YSmartPtr<YSocketConnectCompletion> completion;
    if (!m_connect.finish(&m_lock, kYRunLoopEventWritable, &completion))
        return;  // withdrawn meanwhile
    // The registration has already ended and no lock is taken here, so the completion may itself
    // start another connect. The new smart pointer holds the socket during the call.
    if (completion)
        completion->perform(YSmartPtr<YSocket>(this), resultOfEvents(events));
}

void YSocket::withdrawConnectAsync() {
    YSmartPtr<YSocketConnectCompletion> completion;  // released outside the lock
    (void)m_connect.finish(&m_lock, kYRunLoopEventWritable, &completion);
}

YSmartPtr<YString> YSocket::description() {
    // Both totals are read under one lock, so the text shows a matching pair even while another
    // thread is transferring.
    YLocker hold(&m_lock);
    return YString::stringWithUTF8Format("<YSocket [total read %llu write %llu]>",
                                         static_cast<unsigned long long>(m_bytesRead),
                                         static_cast<unsigned long long>(m_bytesWritten));
}

YResult YSocket::read(void* buffer, uint64_t capacity, uint64_t* outCount, YSmartPtr<YSocketEndpoint>* from) {
    return receiveFrom(buffer, capacity, outCount, from);
}

YResult YSocket::write(const void* bytes, uint64_t length, uint64_t* outCount, YSocketEndpoint* to) {
    return sendTo(bytes, length, outCount, to);
}

YResult YSocket::sendGather(const YWritePiece* pieces, uint64_t count, uint64_t* outCount) {
    for (uint64_t i = 0; i < count; ++i) {
        // Only the first non-empty piece goes out. For lengths 0, 5 and 7 the second piece is sent
        // and the count is at most 5, so the caller must continue from the count instead of
        // assuming that everything was sent.
        if (pieces[i].length > 0)
            return sendTo(pieces[i].bytes, pieces[i].length, outCount, nullptr);
    }
    // Reached only when there are no pieces or all are empty; sendTo is not called, since a send
    // of 0 bytes would answer -103.
    if (outCount)
        *outCount = 0;
    return kYResultOK;
}

// This and the following option methods are fallbacks for sockets that lack the feature. They
// touch neither state nor descriptor, and output pointers such as those of noDelay and ttl are
// left unwritten, so callers must check the result before using the value.
YResult YSocket::setBroadcast(bool) {
    return kYResultFail;
}
YResult YSocket::setMulticastTTL(int32_t) {
    return kYResultNotImplemented;
}
YResult YSocket::joinMulticastGroup(uint32_t, uint32_t) {
    return kYResultNotImplemented;
}
YResult YSocket::leaveMulticastGroup(uint32_t, uint32_t) {
    return kYResultNotImplemented;
}
int32_t YSocket::fileDescriptor() {
    // Goes through the virtual nativeHandle, so an implementation that overrides that one method
    // serves both calls.
    return nativeHandle();
}
uint64_t YSocket::bytesRead() {
    YLocker hold(&m_lock);
    return m_bytesRead;
}
uint64_t YSocket::bytesWritten() {
    YLocker hold(&m_lock);
    return m_bytesWritten;
}
int32_t YSocket::receiveBufferSize() {
    return 0;
}
YResult YSocket::setReceiveBufferSize(int32_t) {
    return kYResultFail;
}
int32_t YSocket::sendBufferSize() {
    return 0;
}
YResult YSocket::setSendBufferSize(int32_t) {
    return kYResultFail;
}
bool YSocket::keepAlive() {
    return false;
}
YResult YSocket::setKeepAlive(bool) {
    return kYResultFail;
}
int32_t YSocket::keepAliveIdle() {
    return 0;
}
YResult YSocket::setKeepAliveIdle(int32_t) {
    return kYResultNotImplemented;
}
int32_t YSocket::keepAliveInterval() {
    return 0;
}
YResult YSocket::setKeepAliveInterval(int32_t) {
    return kYResultNotImplemented;
}
int32_t YSocket::keepAliveCount() {
    return 0;
}
YResult YSocket::setKeepAliveCount(int32_t) {
    return kYResultNotImplemented;
}
int32_t YSocket::receiveLowWater() {
    return 0;
}
int32_t YSocket::sendLowWater() {
    return 0;
}
YResult YSocket::setKeepDescriptorOpen() {
    return kYResultNotImplemented;
}
YResult YSocket::setBlocking(bool) {
    return kYResultNotImplemented;
}
YResult YSocket::setReceiveTimeout(double) {
    return kYResultNotImplemented;
}
YResult YSocket::setSendTimeout(double) {
    return kYResultNotImplemented;
}
YResult YSocket::setNoDelay() {
    return kYResultNotImplemented;
}
YResult YSocket::noDelay(bool*) {
    return kYResultNotImplemented;
}
YResult YSocket::unsupportedOption() {
    return kYResultNotImplemented;
}
int64_t YSocket::unsentByteCount() {
    // Negative, so that an unknown amount cannot be mistaken for an empty queue, which would be 0.
    return -1;
}
int64_t YSocket::pendingWriteCount() {
    return -1;
}
YResult YSocket::setTTL(int64_t) {
    return kYResultNotImplemented;
}
YResult YSocket::ttl(int64_t*) {
    return kYResultNotImplemented;
}

YSmartPtr<YSocket> YSocket::socketWithFamily(int32_t family, int32_t kind, int32_t) {
    int systemFamily = 0;
    // The family is settled before the kind. A Unix family returns from inside this switch, so
    // even an unknown kind yields a socket there, while the IP families go on to the second
    // switch.
    switch (family) {
        case kYSocketAddressFamilyIPv4:
            systemFamily = AF_INET;
            break;
        case kYSocketAddressFamilyIPv6:
            systemFamily = AF_INET6;
            break;
        case kYSocketAddressFamilyUnix:
            // Always a stream socket, whatever the kind.
            return YSocketPosix::createSocket(AF_UNIX, SOCK_STREAM, 0, true);
        default:
            return nullptr;
    }
    switch (kind) {
        case kYSocketKindTCP:
            // The last argument asks for address reuse: on for stream sockets, off for the
            // datagram kinds below.
            return YSocketPosix::createSocket(systemFamily, SOCK_STREAM, IPPROTO_TCP, true);
        case kYSocketKindUDP:
            return YSocketPosix::createSocket(systemFamily, SOCK_DGRAM, IPPROTO_UDP, false);
        case kYSocketKindICMP:
            // IPPROTO_ICMP belongs to IPv4, so the pairing with IPv6 is refused before any socket
            // is created.
            if (family != kYSocketAddressFamilyIPv4)
                return nullptr;
            return YSocketPosix::createSocket(systemFamily, SOCK_DGRAM, IPPROTO_ICMP, false);
        default:
            return nullptr;
    }
}

YSmartPtr<YSocket> YSocket::tcpSocket(int32_t family) {
    return socketWithFamily(family, kYSocketKindTCP);
}

YSmartPtr<YSocket> YSocket::udpSocket(int32_t family, bool) {
    return socketWithFamily(family, kYSocketKindUDP);
}

YSmartPtr<YSocket> YSocket::unixSocket() {
    // The kind is only a placeholder here, because the Unix branch does not look at it.
    return socketWithFamily(kYSocketAddressFamilyUnix, kYSocketKindTCP);
}

YSmartPtr<YSocket> YSocket::udpSocketBoundToEndpoint(YSocketEndpoint* endpoint, bool) {
    if (!endpoint || !endpoint->address())
        return nullptr;
    YSmartPtr<YSocket> socket = udpSocket(endpoint->address()->family());
    // A socket object can exist without a descriptor when the system refused to create one; bind
    // then fails, so the caller gets null and not an unusable socket. The smart pointer releases
    // the object on that path.
    if (!socket || socket->bind(endpoint) < 0)
        return nullptr;
    return socket;
}

// --- YServerSocket -------------------------------------------------------------------------------

YServerSocket::YServerSocket() = default;

YServerSocket::~YServerSocket() {
    // Runs before the base destructor clears the connect side, while the lock and the other base
    // members still exist.
    m_accept.clear();
}

YResult YServerSocket::startAcceptAsync(YRunLoop* runLoop,
                                        MRunLoopSource* source,
                                        YSocketAcceptCompletion* completion,
                                        const char* name) {
    // Uses the base class's lock, shared with the connect registration and the byte totals. The
    // final true keeps a pending accept, so repeated calls do not register the source twice.
    return m_accept.start(socketLock(), runLoop, source, completion,
                          ySelector(this, &YServerSocket::acceptEvent).get(), kYRunLoopEventReadable,
                          name ? name : "serversocket accept", true);
}

void YServerSocket::acceptEvent(YSmartPtr<MRunLoopSource>, uint32_t events) {
    YSmartPtr<YSocketAcceptCompletion> completion;
    // The registration ends before the accept and before the completion runs. Were it still
    // stored, an acceptAsync made from the completion would be taken for a duplicate and ignored.
    if (!m_accept.finish(socketLock(), kYRunLoopEventReadable, &completion))
        return;  // withdrawn meanwhile
    YResult result = resultOfEvents(events);
    YSmartPtr<YSocket> accepted;
    // Accept is tried only when the event reported neither error nor hang-up. Its own failure, for
    // instance when the client has already gone, replaces the result and reaches the completion
    // like any other code.
    if (result == kYResultOK)
        result = accept(&accepted);
    if (completion)
        completion->perform(YSmartPtr<YServerSocket>(this), result, accepted);
}

void YServerSocket::withdrawAcceptAsync() {
    YSmartPtr<YSocketAcceptCompletion> completion;  // released outside the lock
    (void)m_accept.finish(socketLock(), kYRunLoopEventReadable, &completion);
}

YSmartPtr<YServerSocket> YServerSocket::serverSocketWithEndpoint(YSocketEndpoint* endpoint,
                                                                 bool reuseAddress) {
    if (!endpoint || !endpoint->address())
        return nullptr;
    int systemFamily = 0;
    int protocol = IPPROTO_TCP;
    // Does not go through socketWithFamily, which fixes address reuse to true and returns the
    // plain YSocket type; here the caller decides on reuse and needs a socket that can listen.
    switch (endpoint->address()->family()) {
        case kYSocketAddressFamilyIPv4:
            systemFamily = AF_INET;
            break;
        case kYSocketAddressFamilyIPv6:
            systemFamily = AF_INET6;
            break;
        case kYSocketAddressFamilyUnix:
            systemFamily = AF_UNIX;
            // Unix domain sockets have no TCP protocol number, so the default set above is
            // replaced with 0.
            protocol = 0;
            break;
        default:
            return nullptr;
    }
    YSmartPtr<YSocketPosix> socket =
        YSocketPosix::createSocket(systemFamily, SOCK_STREAM, protocol, reuseAddress);
    // Binding is the last step here; the caller still has to call listen before a connection can
    // be accepted.
    if (!socket || socket->bind(endpoint) < 0)
        return nullptr;
    return socket;
}
