/*
 * Turns a host name into IPv4 and IPv6 addresses with the blocking getaddrinfo call, either on the
 * caller's thread or on a thread made for the resolver. startResolvingHost stores the host and
 * starts threadMain, which looks the name up without the lock, stores the answer, performs the
 * listeners unless a cancel came first, then sets m_finished and broadcasts. resolveHostAndWait
 * starts the same thread and sleeps on that condition. One recursive mutex guards the shared
 * state; cancel sets a flag and wakes waiters, while a lookup under way runs to its end.
 */
#include "net/YSocketAddressResolverPosix.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "foundation/YCondition.h"
#include "foundation/YDictionary.h"
#include "foundation/YHandle.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"
#include "foundation/YThread.h"
#include "net/YNetPrivate.h"
#include "net/YSocketAddress.h"

namespace {

constexpr const char kSocketAddressResolverPosixTag[] = "YSocketAddressResolver";
constexpr const char kThreadName[] = "YSocketAddressResolver";

// AI_V4MAPPED | AI_ADDRCONFIG.
constexpr int kResolveFlags = AI_V4MAPPED | AI_ADDRCONFIG;
static_assert(kResolveFlags == 0x28);

// An answer list of getaddrinfo.
using YAddressInfoPtr = YHandle<addrinfo, freeaddrinfo>;

// getaddrinfo for stream sockets of any family; 0 with the list, else the system's code, logged.
int lookUp(YString* host, const char* name, int flags, YAddressInfoPtr* answer) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists an address once per type, such as stream and
    // datagram; asking for one type keeps those duplicates out.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int error = getaddrinfo(name, nullptr, &hints, &list);
    answer->reset(list);
    if (error != 0) {
        // EAI_SYSTEM means the real cause is in errno; the other codes have their own text.
        const char* text = error == EAI_SYSTEM ? strerror(errno) : gai_strerror(error);
        yNetLog(kSocketAddressResolverPosixTag, kYNetLogDebug, "getaddrinfo %N error: %s", host, text);
    }
    return error;
}

// The address of one answer entry; null for families other than IPv4 and IPv6.
YSmartPtr<YSocketAddress> addressOfEntry(const addrinfo* entry) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
        return nullptr;
    return YSocketAddress::addressWithSockaddr(entry->ai_addr, entry->ai_addrlen, nullptr);
}

}  // namespace

YSocketAddressResolverPosix::YSocketAddressResolverPosix() : m_condition(new YCondition()) {}

YSocketAddressResolverPosix::~YSocketAddressResolverPosix() {
    // A running resolution holds the resolver, so m_started is normally clear here.
    if (m_started)
        m_listeners.releaseAllTargets();
    m_listeners.removeAll();
}

YSmartPtr<YSocketAddressResolverPosix> YSocketAddressResolverPosix::create() {
    return YSmartPtr<YSocketAddressResolverPosix>(new YSocketAddressResolverPosix());
}

YSmartPtr<YArray> YSocketAddressResolverPosix::resolveHost(YString* host) {
    if (!host || host->length() == 0)
        return nullptr;

    YSmartPtr<YString> name(host);
    int flags = kResolveFlags;
    const uint64_t length = host->length();
    // "[::1]" has length 5, so the range (1, 3) leaves "::1"; "[]" has length 2 and is passed on
    // unchanged. Clearing the flags keeps AI_ADDRCONFIG from tying a numeric address to the
    // families this machine has configured.
    if (length > 2 && host->characterAtIndex(0) == u'[' && host->characterAtIndex(length - 1) == u']') {
        name = host->substringWithRange(1, length - 2);
        flags = 0;
    }
    const char* text = name->UTF8String();
    if (!text)
        return nullptr;

    YAddressInfoPtr answer;
    if (lookUp(host, text, flags, &answer) != 0)
        return nullptr;

    YSmartPtr<YMutableArray> addresses = YMutableArray::array();
    for (const addrinfo* entry = answer.get(); entry; entry = entry->ai_next) {
        if (YSmartPtr<YSocketAddress> address = addressOfEntry(entry))
            addresses->addObject(address.get());
    }
    // An answer without any IPv4 or IPv6 entry counts as not found, so callers need not handle an
    // empty array.
    if (addresses->count() == 0)
        return nullptr;
    return addresses;
}

YSmartPtr<YSocketAddress> YSocketAddressResolverPosix::firstAddressForHost(YString* host) {
    if (!host || host->length() == 0)
        return nullptr;
    const char* text = host->UTF8String();
    if (!text)
        return nullptr;
    YAddressInfoPtr answer;
    if (lookUp(host, text, kResolveFlags, &answer) != 0)
        return nullptr;
    for (const addrinfo* entry = answer.get(); entry; entry = entry->ai_next) {
        if (YSmartPtr<YSocketAddress> address = addressOfEntry(entry))
            return address;
    }
    return nullptr;
}

YSmartPtr<YSocketAddress> YSocketAddressResolverPosix::addressFromHostTable(YString* host,
                                                                            YDictionary* table) {
    if (!host || !table)
        return nullptr;
    YSmartPtr<YString> key = host->stringByTrimmingWhitespace();
    YSmartPtr<YArray> texts = yQueryPtr<YArray>(table->objectForKey(key.get()).get());
    if (!texts || texts->count() == 0)
        return nullptr;
    YSmartPtr<YString> text = yQueryPtr<YString>(texts->objectAtIndex(0).get());
    return YSocketAddress::addressWithString(text.get());
}

void YSocketAddressResolverPosix::startResolvingHost(YString* host) {
    YLocker locker(&m_lock);
    m_host = host ? YSmartPtr<YString>(host->stringByTrimmingWhitespace()) : nullptr;
    // m_thread stays set after threadMain ends, so a second start only replaces the host until
    // resolveHostAndWait has cleared the pointer.
    if (m_thread)
        return;
    m_started = true;
    m_finished = false;
    // Done before the thread starts, so the targets are already held when threadMain performs and
    // then releases them.
    m_listeners.retainAllTargets();
    m_thread = YThread::threadWithSelector(ySelector(this, &YSocketAddressResolverPosix::threadMain).get(),
                                           kThreadName, true);
    m_thread->start();
}

YSmartPtr<YArray> YSocketAddressResolverPosix::resolveHostAndWait(YString* host) {
    YLocker locker(&m_lock);
    // Takes m_lock a second time on this thread, which works because the mutex is recursive.
    startResolvingHost(host);
    // The lock is held from the start to the wait, so the finish cannot be missed; the predicate
    // also ends the wait for an answer stored before this call and guards against spurious wakes.
    while (!m_finished && !m_cancelled)
        (void)m_condition->waitWithTimeout(&m_lock, -1.0);
    // Drops only the resolver's reference; after a cancel the lookup may still be running on that
    // thread.
    m_thread = nullptr;
    return m_result;
}

void YSocketAddressResolverPosix::cancel() {
    YLocker locker(&m_lock);
    m_cancelled = true;
    m_condition->broadcast();
}

void YSocketAddressResolverPosix::addListener(YSocketAddressResolverListener* listener) {
    YLocker locker(&m_lock);
    m_listeners.add(listener);
}

YSmartPtr<YThread> YSocketAddressResolverPosix::thread() {
    YLocker locker(&m_lock);
    return m_thread;
}

bool YSocketAddressResolverPosix::isCancelled() {
    YLocker locker(&m_lock);
    return m_cancelled;
}

YSmartPtr<YArray> YSocketAddressResolverPosix::result() {
    YLocker locker(&m_lock);
    return m_result;
}

// On the resolver thread, which holds a reference to the resolver while it runs.
void YSocketAddressResolverPosix::threadMain() {
    m_lock.lock();
    YSmartPtr<YString> host = m_host;
    m_lock.unlock();

    // Run without the lock, so cancel and the getters do not have to wait for the system call. The
    // local host copy keeps the name fixed if startResolvingHost replaces m_host meanwhile.
    YSmartPtr<YArray> addresses = resolveHost(host.get());

    m_lock.lock();
    m_result = addresses;
    // The flag is tested once: a cancel that arrives after the unlock no longer stops the
    // listeners.
    if (!m_cancelled && !m_listeners.isEmpty()) {
        m_lock.unlock();
        m_listeners.performAll(YSmartPtr<YSocketAddressResolver>(this), host, addresses);
        m_lock.lock();
    }
    if (m_started) {
        m_listeners.releaseAllTargets();
        // Cleared together with the release, so the destructor does not release the same targets
        // twice.
        m_started = false;
    }
    // Set after the listeners have run, so a caller in resolveHostAndWait wakes when they are
    // done, or earlier through a cancel.
    m_finished = true;
    m_condition->broadcast();
    m_lock.unlock();
}
