#pragma once

#include "foundation/MCancellable.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// Resolves one host name into socket addresses (YSocketAddress, net/YSocketAddress.h) with the
// system resolver, on a thread of its own, so that neither a run loop nor a canceller ever blocks in
// the system call. The implementation (YSocketAddressResolverPosix, library net) is found through
// the class registry under "YSocketAddressResolver", so this header is abstract and inline only: the
// run loop (foundation) includes it without linking net.
//
// Two ways in:
// - synchronous: resolveHostAndWait blocks the caller until the answer arrives or another thread
//   calls cancel, which wakes it at once (it then answers null);
// - asynchronous: append listeners, then startResolvingHost (alias resolveAsync); every listener is
//   performed once, on the resolver's thread, with (resolver, host, addresses or null). A cancel
//   before the answer arrives means no listener is performed.
//
// A resolver serves one request; make a new one for the next. Listeners are appended before the
// start; the resolver keeps them (retained) until it is destroyed and retains their targets from
// the start until the resolution has finished.
class YSocketAddressResolver;

// (resolver, the host as resolved, a non-empty YArray of YSocketAddress or null).
using YSocketAddressResolverListener =
    YSelectorOf<void(YSmartPtr<YSocketAddressResolver>, YSmartPtr<YString>, YSmartPtr<YArray>)>;

Y_STATICS(YSocketAddressResolver);

class YSocketAddressResolver
    : public YInheritsImplements1<YObject, MCancellable, YSocketAddressResolver_statics::typeNameVal> {
public:
    // Slot 11: the blocking lookup on the calling thread, without the resolver's state: a non-empty
    // array of the IPv4 and IPv6 answers in the system's order, or null (null or empty host, no
    // answer, failure).
    virtual YSmartPtr<YArray> resolveHost(YString* host) = 0;
    // Slot 12: startResolvingHost, then one wait for the answer or a cancel. The stored answer,
    // null when cancelled first or when nothing was found. Not on a run-loop thread.
    virtual YSmartPtr<YArray> resolveHostAndWait(YString* host) = 0;
    // Slot 13: stores the host (white space removed at both ends) and, unless a resolution is
    // already running, starts the resolver thread "YSocketAddressResolver"; returns at once. While a
    // resolution runs only the stored host is replaced.
    virtual void startResolvingHost(YString* host) = 0;
    // Slot 14 (and MCancellable): sets the cancelled flag and wakes a synchronous waiter. A running
    // system call is not interrupted; its answer is stored but no listener is performed. Any thread.
    void cancel() override = 0;
    // Slot 15: appends a listener (retained until the resolver is destroyed). Before the start.
    virtual void addListener(YSocketAddressResolverListener* listener) = 0;

    // The run loop's name for startResolvingHost.
    void resolveAsync(YString* host) { startResolvingHost(host); }

    // A new idle resolver: the first implementation registered under "YSocketAddressResolver",
    // confirmed by the type query; null when none is registered (net not linked).
    static YSmartPtr<YSocketAddressResolver> create() {
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        return factory->createInstanceAs<YSocketAddressResolver>(YSocketAddressResolver_statics::typeNameVal,
                                                                 0);
    }

protected:
    YSocketAddressResolver() = default;
};
