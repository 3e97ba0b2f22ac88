#pragma once

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "modules/HTTPProto/YHTTPConnectionEntry.h"

class YHostEndpoint;

// The process-wide pool of idle persistent HTTP connections: a registry module under
// "YHTTPConnectionManager" that lives until the registry shuts down. It only stores and hands out
// entries; it never touches their streams and never checks that a connection is still open (the
// next exchange on a dead one fails and is repeated on a new connection by its user).
//
// An entry idle for kMaxIdleSeconds or more is stale: it is dropped when its own key is asked for.
// The pool has no size limit.
//
// Threads: any thread; take and return hold the manager's recursive mutex for the scan or the
// append only. An entry is either in the pool or owned by one caller, never both.
Y_STATICS(YHTTPConnectionManager);

class YHTTPConnectionManager final : public YInherits<YObject, YHTTPConnectionManager_statics::typeNameVal> {
public:
    static constexpr double kMaxIdleSeconds = 60.0;

    YHTTPConnectionManager();
    ~YHTTPConnectionManager() override;
    YHTTPConnectionManager(const YHTTPConnectionManager&) = delete;
    YHTTPConnectionManager& operator=(const YHTTPConnectionManager&) = delete;

    // The registry's shared pool; null when the module is not registered.
    static YSmartPtr<YHTTPConnectionManager> sharedManager();

    // The oldest entry for key (equal host text and port) put back less than kMaxIdleSeconds before
    // now, removed from the pool and handed to the caller; stale entries of that key met on the way
    // are dropped. Null when there is none. now: seconds since 2001 (referenceTimeNow).
    YSmartPtr<YHTTPConnectionEntry> takeConnection(YHostEndpoint* key);
    YSmartPtr<YHTTPConnectionEntry> takeConnection(YHostEndpoint* key, double now);
    // Stamps the entry with now and appends it (retained). Null: nothing.
    void returnConnection(YHTTPConnectionEntry* entry);
    void returnConnection(YHTTPConnectionEntry* entry, double now);

    // The number of pooled entries, stale ones included.
    uint64_t count();

private:
    YRecursiveMutex m_lock;
    YSmartPtr<YMutableArray> m_entries;  // oldest first
};
