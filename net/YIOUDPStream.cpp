/*
 * Moves datagrams between one UDP socket and a run loop in both directions. For input, readAsync
 * registers the socket and arms a request; the loop's event then runs onReadable, which receives
 * through receiveDatagram and hands each datagram to the selector. For output, sendTo tries the
 * socket at once and queues what would block, and onWritable later drains that queue. Both halves
 * share the run loop that readAsync stores, so sendTo can queue nothing before then.
 */
#include "net/YIOUDPStream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YResultPosix.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"

namespace {
constexpr const char kIOUDPStreamTag[] = "YIOUDPStream";
// Both registrations name the same socket as their source, so the mask sets them apart:
// removeSource has to get the mask that addSource got.
constexpr int32_t kReadMask = 1;
constexpr int32_t kWriteMask = 2;
constexpr uint32_t kEventReadable = 1;
constexpr uint32_t kEventWritable = 2;
}  // namespace

YIOUDPStream::YIOUDPStream(YSocket* socket)
    : m_socket(socket), m_receiveBuffer(YMutableData::dataWithCapacity(kReceiveCapacity)) {
    m_receiveBuffer->setKeepCapacity();
}

YIOUDPStream::~YIOUDPStream() {
    // The selectors held by the loop point at this object without retaining it, so both
    // registrations must end before the members go.
    stopReading();
    stopWriting();
}

YResult YIOUDPStream::readAsync(YRunLoop* runLoop, YIOUDPStreamDatagramSelector* selector) {
    m_datagramSelector = selector;
    // The first loop is kept because removeSource must reach the loop that took the source. It is
    // stored even when the registration below fails.
    if (!m_runLoop)
        m_runLoop = runLoop;
    // A call from inside the datagram selector finds the registration still in place and only
    // arms, which keeps the receive loop in onReadable going.
    if (!m_readRegistered) {
        if (!m_runLoop || !m_socket)
            return kYResultInvalidArguments;
        if (!m_readableSelector)
            m_readableSelector = ySelector(this, &YIOUDPStream::onReadable);
        const YResult result =
            m_runLoop->addSource(m_socket.get(), m_readableSelector, kReadMask, "YIOUDPStream read");
        if (result < 0)
            return result;
        m_readRegistered = true;
    }
    m_readArmed = true;
    return kYResultOK;
}

void YIOUDPStream::stopReading() {
    // When the datagram selector calls this, the cleared flag also ends the receive loop in
    // onReadable.
    m_readArmed = false;
    if (m_readRegistered) {
        (void)m_runLoop->removeSource(m_socket.get(), kReadMask);
        m_readRegistered = false;
    }
}

YResult YIOUDPStream::sendTo(const void* bytes,
                             uint64_t length,
                             YSocketEndpoint* endpoint,
                             YIOUDPStreamSendCompletion* completion) {
    if (!m_socket)
        return kYResultInvalidArguments;
    // Datagrams already waiting go first: a later one must not overtake them.
    const YResult result =
        m_pending.empty() ? sendDatagram(bytes, length, endpoint) : kYResultWouldBlockWrite;
    // Only a full send buffer leads to the queue; success and other failures go straight back to
    // the caller.
    if (result != kYResultWouldBlockWrite)
        return result;
    if (!m_runLoop)
        return kYResultNotReady;
    PendingDatagram entry;
    // Length 0 gives an empty vector, which still takes a place in the queue and is later sent as
    // an empty datagram.
    entry.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    entry.endpoint = endpoint;
    entry.completion = completion;
    m_pending.push_back(std::move(entry));
    const YResult registered = registerForWriting();
    // Takes back the entry just added, so that a non-empty queue goes together with a write
    // registration. Left behind, it would wait with no event to send it.
    if (registered < 0) {
        m_pending.pop_back();
        return registered;
    }
    return kYResultWouldBlockWrite;
}

void YIOUDPStream::stopWriting() {
    if (m_writeRegistered) {
        (void)m_runLoop->removeSource(m_socket.get(), kWriteMask);
        m_writeRegistered = false;
    }
    m_pending.clear();
}

YResult YIOUDPStream::sendDatagram(const void* bytes, uint64_t length, YSocketEndpoint* endpoint) {
    const YResult result = m_socket->write(bytes, length, nullptr, endpoint);
    // The socket reports a send of 0 bytes as -103; for a datagram of length 0 that is the datagram
    // sent.
    if (length == 0 && result == kYResultEndOfStream)
        return kYResultOK;
    return result;
}

YResult YIOUDPStream::registerForWriting() {
    if (m_writeRegistered)
        return kYResultOK;
    if (!m_writableSelector)
        m_writableSelector = ySelector(this, &YIOUDPStream::onWritable);
    const YResult result =
        m_runLoop->addSource(m_socket.get(), m_writableSelector, kWriteMask, "YIOUDPStream write");
    if (result < 0)
        return result;
    m_writeRegistered = true;
    return kYResultOK;
}

YResult YIOUDPStream::receiveDatagram(uint64_t* outCount,
                                      uint64_t* outFullLength,
                                      YSmartPtr<YSocketEndpoint>* outSender) {
    *outCount = 0;
    *outFullLength = 0;
    const int fd = m_socket->nativeHandle();
    if (fd < 0) {
        // No descriptor (cancelled): the socket answers why.
        return m_socket->read(m_receiveBuffer->mutableBytes(), kReceiveCapacity, outCount, outSender);
    }
    // Received here rather than through the socket's receive, which reports a datagram of length 0
    // as the end of a stream and cannot tell that a datagram was cut: MSG_TRUNC answers the full
    // length of the datagram while only the buffer's bytes are copied.
    sockaddr_storage address;
    socklen_t addressLength = sizeof address;
    // MSG_DONTWAIT keeps this call from blocking whatever the descriptor's mode; onReadable relies
    // on that to notice that no more datagrams wait.
    const ssize_t received =
        ::recvfrom(fd, m_receiveBuffer->mutableBytes(), kReceiveCapacity, MSG_TRUNC | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&address), &addressLength);
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return kYResultWouldBlockRead;
        return YResultPosix::resultForErrno(error);
    }
    // With MSG_TRUNC a datagram of 3000 bytes gives full 3000 and a count of 2048, which
    // onReadable reports as too long. One of exactly 2048 bytes gives 2048 for both and counts as
    // whole.
    const uint64_t full = static_cast<uint64_t>(received);
    *outFullLength = full;
    *outCount = full < kReceiveCapacity ? full : kReceiveCapacity;
    if (addressLength > 0) {
        // recvfrom reports the address's real size, which can exceed the storage it was given, so
        // the length is capped at what was written.
        const uint32_t length = addressLength < sizeof address ? addressLength : sizeof address;
        *outSender = YSocketEndpoint::endpointWithSockaddr(&address, length);
    }
    return kYResultOK;
}

void YIOUDPStream::onReadable(YSmartPtr<MRunLoopSource> /*source*/, uint32_t events) {
    YSmartPtr<YIOUDPStream> self(this);
    // Spends the request before anything is delivered, so that a true flag after the selector
    // returns means the selector asked again.
    m_readArmed = false;
    // Stands when the event lacks the readable bit, so an error or hang-up alone reaches the
    // selector as a failure.
    YResult result = kYResultFail;
    if (events & kEventReadable) {
        for (;;) {
            // The previous round cut the length to its datagram; the next receive may write up to
            // the full capacity again.
            m_receiveBuffer->setLength(kReceiveCapacity);
            uint64_t count = 0;
            uint64_t fullLength = 0;
            YSmartPtr<YSocketEndpoint> sender;
            const YResult received = receiveDatagram(&count, &fullLength, &sender);
            if (received == kYResultWouldBlockRead) {
                // Running dry is no failure. With two datagrams waiting and a selector that
                // re-arms each time, the third receive ends here, still armed, and the
                // registration stays for the next event.
                result = kYResultOK;
                break;
            }
            if (received != kYResultOK) {
                result = received;
                break;
            }
            m_receiveBuffer->setLength(count);
            const YResult code = fullLength > count ? kYResultBufferTooSmall : kYResultOK;
            // Held locally because the selector may call readAsync, which replaces the member
            // while the old selector is still running.
            YSmartPtr<YIOUDPStreamDatagramSelector> selector = m_datagramSelector;
            if (selector)
                selector->perform(self, sender, m_receiveBuffer, code);
            if (!m_readArmed) {
                result = kYResultOK;
                break;
            }
        }
    }
    if (result != kYResultOK) {
        YSmartPtr<YIOUDPStreamDatagramSelector> selector = m_datagramSelector;
        if (selector)
            selector->perform(self, nullptr, nullptr, result);
    }
    // The selector may have called stopReading, which has already removed the source; the second
    // test avoids removing it twice.
    if (!m_readArmed && m_readRegistered) {
        logMessage(kIOUDPStreamTag, this, 3, "removing source");
        (void)m_runLoop->removeSource(m_socket.get(), kReadMask);
        m_readRegistered = false;
    }
}

void YIOUDPStream::onWritable(YSmartPtr<MRunLoopSource> /*source*/, uint32_t events) {
    YSmartPtr<YIOUDPStream> self(this);
    if (!(events & kEventWritable)) {
        // An error or hang-up event: the oldest waiting datagram fails; the rest wait for the next
        // event.
        if (!m_pending.empty()) {
            // Taken out of the queue before its completion runs, since that completion may call
            // stopWriting and clear the queue.
            PendingDatagram entry = std::move(m_pending.front());
            m_pending.pop_front();
            if (entry.completion)
                entry.completion->perform(kYResultFail);
        }
    }
    // The registration is tested again each round because a completion may have called
    // stopWriting. A datagram that fails for another reason than a full buffer is completed with
    // its code, and the next one is tried.
    while (m_writeRegistered && (events & kEventWritable) && !m_pending.empty()) {
        PendingDatagram& front = m_pending.front();
        const YResult result = sendDatagram(front.bytes.data(), front.bytes.size(), front.endpoint.get());
        if (result == kYResultWouldBlockWrite)
            return;  // still full: stays registered and first in line
        PendingDatagram entry = std::move(front);
        m_pending.pop_front();
        // The completion may send more (queued behind the rest) or stop writing.
        if (entry.completion)
            entry.completion->perform(result);
    }
    // Without this the loop would keep reporting a writable socket with nothing to send.
    if (m_pending.empty() && m_writeRegistered) {
        (void)m_runLoop->removeSource(m_socket.get(), kWriteMask);
        m_writeRegistered = false;
    }
}
