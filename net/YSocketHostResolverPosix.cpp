/*
 * Finds the host name of a socket address with getnameinfo, on the caller's thread through
 * hostNameForAddress() or on a thread that start() creates. Listeners belong in the list before
 * start(), which retains their targets; threadMain() stores the name, performs the listeners
 * without m_lock and releases the targets. cancel() suppresses the listeners but not the lookup or
 * its stored result.
 */
#include "net/YSocketHostResolverPosix.h"

#include <netdb.h>
#include <sys/socket.h>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YThread.h"
#include "net/YSocketAddress.h"

namespace {

constexpr const char kSocketHostResolverPosixThreadName[] = "YSocketAddressResolver";
// NI_MAXHOST: the longest name getnameinfo writes, terminator included.
constexpr size_t kHostBufferSize = 1025;

}  // namespace

YSocketHostResolverPosix::YSocketHostResolverPosix(YSocketAddress* address) : m_address(address) {}

YSocketHostResolverPosix::~YSocketHostResolverPosix() {
    // A running lookup holds the resolver, so m_started is normally clear here.
    if (m_started)
        m_listeners.releaseAllTargets();
    m_listeners.removeAll();
}

YSmartPtr<YSocketHostResolverPosix> YSocketHostResolverPosix::resolverWithAddress(YSocketAddress* address) {
    return YSmartPtr<YSocketHostResolverPosix>(new YSocketHostResolverPosix(address));
}

YSmartPtr<YString> YSocketHostResolverPosix::hostNameForAddress(YSocketAddress* address) {
    if (!address)
        return nullptr;
    YSmartPtr<YData> record = address->sockaddrData(0);
    if (!record)
        return nullptr;
    char host[kHostBufferSize];
    // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would write the
    // numeric address as if it were a name.
    const int error =
        getnameinfo(static_cast<const sockaddr*>(record->bytes()), static_cast<socklen_t>(record->length()),
                    host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (error != 0)
        return nullptr;
    // A name that gives no string as UTF-8 is tried again as ASCII.
    if (YSmartPtr<YString> name = YString::stringWithCString(host, YStringEncodingUTF8))
        return name;
    return YString::stringWithCString(host, YStringEncodingASCII);
}

void YSocketHostResolverPosix::start() {
    YLocker guard(m_lock);
    // m_thread is not cleared when the thread ends, so each resolver runs one lookup on a thread.
    if (m_thread)
        return;
    // Records that the targets are retained, so that the release is done once, by threadMain() or
    // else by the destructor.
    m_started = true;
    m_listeners.retainAllTargets();
    m_thread = YThread::threadWithSelector(ySelector(this, &YSocketHostResolverPosix::threadMain).get(),
                                           kSocketHostResolverPosixThreadName, true);
    // Started under m_lock: threadMain() waits at its first lock until m_thread is set.
    m_thread->start();
}

void YSocketHostResolverPosix::cancel() {
    YLocker guard(m_lock);
    m_cancelled = true;
}

void YSocketHostResolverPosix::addListener(YSocketHostResolverListener* listener) {
    YLocker guard(m_lock);
    m_listeners.add(listener);
}

YSmartPtr<YThread> YSocketHostResolverPosix::thread() {
    YLocker guard(m_lock);
    return m_thread;
}

// Null both before the lookup has finished and when no name was found.
YSmartPtr<YString> YSocketHostResolverPosix::result() {
    YLocker guard(m_lock);
    return m_result;
}

// On the resolver thread, which holds a reference to the resolver while it runs.
void YSocketHostResolverPosix::threadMain() {
    YLocker lock(m_lock);
    YSmartPtr<YSocketAddress> address = m_address;
    lock.unlock();

    YSmartPtr<YString> name = hostNameForAddress(address.get());

    lock.lock();
    // Stored before the listeners run, so that result() already has the name for them.
    m_result = name;
    if (!m_cancelled && !m_listeners.isEmpty()) {
        // cancel() and result() on other threads need not wait for the listeners.
        lock.unlock();
        m_listeners.performAll(YSmartPtr<YSocketHostResolver>(this), address, name);
        lock.lock();
    }
    // Reached after a cancel too, so the retained targets are released either way.
    if (m_started) {
        m_listeners.releaseAllTargets();
        m_started = false;
    }
}
