#include "net/YSocketInputStream.h"

#include "foundation/YLocker.h"

namespace {

class LockHolder {
public:
    explicit LockHolder(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~LockHolder() { pthread_mutex_unlock(m_mutex); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pthread_mutex_t* m_mutex;
};

}  // namespace

YSocketInputStream::YSocketInputStream(YSocket* socket) : m_socket(socket) {
    yInitRecursiveMutex(&m_lock);
}

YSocketInputStream::~YSocketInputStream() {
    m_socket = nullptr;
    pthread_mutex_destroy(&m_lock);
}

YSmartPtr<YSocketInputStream> YSocketInputStream::inputStreamWithSocket(YSocket* socket) {
    if (!socket)
        return nullptr;
    return YSmartPtr<YSocketInputStream>(new YSocketInputStream(socket));
}

YResult YSocketInputStream::waitForData(double timeoutSeconds) {
    YSmartPtr<YSocket> socket;
    {
        LockHolder hold(&m_lock);
        socket = m_socket;
    }
    if (!socket)
        return kYResultFail;
    return socket->pollReadWithTimeout(timeoutSeconds);
}

YResult YSocketInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    LockHolder hold(&m_lock);
    if (!m_socket)
        return kYResultFail;
    uint64_t count = 0;
    const YResult result = m_socket->receiveFrom(destination, maxLength, &count, nullptr);
    if (result < 0)
        return result;
    addBytesRead(count);
    if (outCount)
        *outCount = count;
    return result;
}

void YSocketInputStream::cancel() {
    YInputStream::cancel();
    YSmartPtr<YSocket> socket;
    {
        LockHolder hold(&m_lock);
        socket = std::move(m_socket);
        m_socket = nullptr;
        if (socket)
            socket->cancel();
    }
}

YSmartPtr<MRunLoopSource> YSocketInputStream::runLoopSource() {
    LockHolder hold(&m_lock);
    return YSmartPtr<MRunLoopSource>(m_socket.get());
}

YSmartPtr<YSocket> YSocketInputStream::socket() {
    LockHolder hold(&m_lock);
    return m_socket;
}
