#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YSocketAddress;
class YSocketHostResolver;

// The reverse direction of YSocketAddressResolver: one socket address to the host name the system
// knows for it, with the same thread and listener model (a thread "YSocketAddressResolver" per
// request; listeners performed on that thread, never after a cancel). The implementation is
// YSocketHostResolverPosix (net/YSocketHostResolverPosix.h).

// (resolver, the address, the host name or null when the system knows none).
using YSocketHostResolverListener =
    YSelectorOf<void(YSmartPtr<YSocketHostResolver>, YSmartPtr<YSocketAddress>, YSmartPtr<YString>)>;

Y_STATICS(YSocketHostResolver);

class YSocketHostResolver : public YInherits<YObject, YSocketHostResolver_statics::typeNameVal> {
public:
    // Slot 11: the blocking lookup on the calling thread: the name, or null.
    virtual YSmartPtr<YString> hostNameForAddress(YSocketAddress* address) = 0;

    // Starts the resolver thread unless one exists; returns at once. Any thread.
    virtual void start() = 0;
    // Sets the cancelled flag: a running lookup is not interrupted, but no listener is performed.
    virtual void cancel() = 0;
    // Appends a listener (retained until the resolver is destroyed). Before start.
    virtual void addListener(YSocketHostResolverListener* listener) = 0;

protected:
    YSocketHostResolver() = default;
};
