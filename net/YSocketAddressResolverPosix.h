#pragma once

#include "foundation/YDelegateList.h"
#include "foundation/YRecursiveMutex.h"
#include "net/YSocketAddressResolver.h"

class YCondition;
class YDictionary;
class YSocketAddress;
class YThread;

// The resolver on getaddrinfo, registered under "YSocketAddressResolver".
//
// State, under one recursive mutex: the host, the resolver thread (retained, kept until the
// resolver goes or resolveHostAndWait lets it go), the cancelled, started and finished flags, the
// answer and the listeners. A condition is broadcast when a resolution finishes or is cancelled.
//
// Threads: the system call and the listeners run on the resolver thread "YSocketAddressResolver"
// (a managed thread, which keeps the resolver alive while it runs), never with the lock held.
// startResolvingHost, resolveHostAndWait, cancel and addListener may come from any thread;
// resolveHostAndWait blocks its caller and must not run on a run-loop thread.
//
// Lifecycle: idle, resolving (thread present), finished (answer stored). Destruction releases the
// listeners' targets if a resolution started and did not finish, and the listeners themselves.
Y_STATICS(YSocketAddressResolverPosix);

class YSocketAddressResolverPosix final
    : public YInherits<YSocketAddressResolver, YSocketAddressResolverPosix_statics::typeNameVal> {
public:
    // A new idle resolver: no thread, no listeners, not cancelled.
    static YSmartPtr<YSocketAddressResolverPosix> create();

    ~YSocketAddressResolverPosix() override;

    // Hints: any family, stream sockets, AI_V4MAPPED | AI_ADDRCONFIG; a host of more than two
    // characters in square brackets loses them and is resolved without those flags (an IPv6
    // literal from a URL). A failure logs "getaddrinfo %N error: %s" at debug level under the tag
    // "YSocketAddressResolver".
    YSmartPtr<YArray> resolveHost(YString* host) override;
    YSmartPtr<YArray> resolveHostAndWait(YString* host) override;
    void startResolvingHost(YString* host) override;
    void cancel() override;
    void addListener(YSocketAddressResolverListener* listener) override;

    // The resolver thread, retained; null before the start and after resolveHostAndWait.
    YSmartPtr<YThread> thread();
    bool isCancelled();
    // The stored answer, retained (null until a resolution finished or when it found nothing).
    YSmartPtr<YArray> result();

    // One blocking lookup with the same hints, brackets kept: the first IPv4 or IPv6 answer, or
    // null (logged like resolveHost). Any thread.
    static YSmartPtr<YSocketAddress> firstAddressForHost(YString* host);
    // The host (white space removed at both ends) looked up in a dictionary whose values are
    // arrays of numeric address texts: the first text of its array parsed as an address; null when
    // the host is absent, the value is no array or is empty, or the text is no numeric address.
    static YSmartPtr<YSocketAddress> addressFromHostTable(YString* host, YDictionary* table);

private:
    friend YObject* yClassCreator<YSocketAddressResolverPosix>();
    YSocketAddressResolverPosix();

    // The body of the resolver thread.
    void threadMain();

    YRecursiveMutex m_lock;
    YSmartPtr<YCondition> m_condition;
    YSmartPtr<YThread> m_thread;
    YSmartPtr<YString> m_host;
    YSmartPtr<YArray> m_result;
    YDelegateList<YSmartPtr<YSocketAddressResolver>, YSmartPtr<YString>, YSmartPtr<YArray>> m_listeners;
    bool m_cancelled = false;
    bool m_started = false;   // the listeners' targets are retained
    bool m_finished = false;  // the current thread has stored its answer
};
