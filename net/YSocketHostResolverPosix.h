#pragma once

#include "foundation/YDelegateList.h"
#include "foundation/YRecursiveMutex.h"
#include "net/YSocketHostResolver.h"

class YThread;

// The reverse resolver on getnameinfo (a name is required: numeric answers count as none).
//
// State, under one recursive mutex: the address, the thread (retained), the cancelled and started
// flags, the answer and the listeners. The lookup and the listeners run on the resolver thread
// without the lock; the thread keeps the resolver alive while it runs.
Y_STATICS(YSocketHostResolverPosix);

class YSocketHostResolverPosix final
    : public YInherits<YSocketHostResolver, YSocketHostResolverPosix_statics::typeNameVal> {
public:
    // A new idle resolver for the address (retained).
    static YSmartPtr<YSocketHostResolverPosix> resolverWithAddress(YSocketAddress* address);
    ~YSocketHostResolverPosix() override;

    YSmartPtr<YString> hostNameForAddress(YSocketAddress* address) override;
    void start() override;
    void cancel() override;
    void addListener(YSocketHostResolverListener* listener) override;

    // The resolver thread, retained; null before start.
    YSmartPtr<YThread> thread();
    // The answer of the finished lookup, retained; null before or when there was none.
    YSmartPtr<YString> result();

private:
    explicit YSocketHostResolverPosix(YSocketAddress* address);

    // The body of the resolver thread.
    void threadMain();

    YRecursiveMutex m_lock;
    YSmartPtr<YSocketAddress> m_address;
    YSmartPtr<YThread> m_thread;
    YSmartPtr<YString> m_result;
    YDelegateList<YSmartPtr<YSocketHostResolver>, YSmartPtr<YSocketAddress>, YSmartPtr<YString>> m_listeners;
    bool m_cancelled = false;
    bool m_started = false;  // the listeners' targets are retained
};
