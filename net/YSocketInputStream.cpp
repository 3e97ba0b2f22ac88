/*
 * Reads from a socket kept in m_socket, which is also the closed marker: cancel empties it, and
 * later reads and waits fail on the null. A wait polls a retained copy outside m_lock, so cancel
 * can get in and cancel the very socket being polled, while read keeps the lock through its
 * receive.
 */
#include "net/YSocketInputStream.h"

#include "foundation/YLocker.h"

YSocketInputStream::YSocketInputStream(YSocket* socket) : m_socket(socket) {}

YSocketInputStream::~YSocketInputStream() {
    m_socket = nullptr;
}

YSmartPtr<YSocketInputStream> YSocketInputStream::inputStreamWithSocket(YSocket* socket) {
    if (!socket)
        return nullptr;
    return YSmartPtr<YSocketInputStream>(new YSocketInputStream(socket));
}

YResult YSocketInputStream::waitForData(double timeoutSeconds) {
    YSmartPtr<YSocket> socket;
    {
        YLocker hold(&m_lock);
        socket = m_socket;
    }
    if (!socket)
        return kYResultFail;
    return socket->pollReadWithTimeout(timeoutSeconds);
}

YResult YSocketInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    YLocker hold(&m_lock);
    if (!m_socket)
        return kYResultFail;
    uint64_t count = 0;
    const YResult result = m_socket->receiveFrom(destination, maxLength, &count, nullptr);
    if (result < 0)
        return result;
    // Only a successful receive reaches this point. The local count lets bytes be counted even
    // when the caller passes a null outCount.
    addBytesRead(count);
    if (outCount)
        *outCount = count;
    return result;
}

void YSocketInputStream::cancel() {
    YInputStream::cancel();
    YSmartPtr<YSocket> socket;
    {
        YLocker hold(&m_lock);
        socket = std::move(m_socket);
        m_socket = nullptr;
        // The member is emptied and the socket cancelled under one hold of the lock, so a read on
        // another thread comes either wholly before both or finds null.
        if (socket)
            socket->cancel();
    }
}

YSmartPtr<MRunLoopSource> YSocketInputStream::runLoopSource() {
    YLocker hold(&m_lock);
    return YSmartPtr<MRunLoopSource>(m_socket.get());
}

YSmartPtr<YSocket> YSocketInputStream::socket() {
    YLocker hold(&m_lock);
    return m_socket;
}
