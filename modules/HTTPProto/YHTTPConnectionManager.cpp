/*
 * Lends out idle connections by endpoint and takes them back, all through one array guarded by one
 * lock. A take removes the entry from the array, so no second take can find it while a caller
 * works with it. A return stamps the entry and appends it, so a scan from the front meets the
 * earliest returned one first. Age is judged only while scanning for a key; a return discards
 * nothing.
 */
#include "modules/HTTPProto/YHTTPConnectionManager.h"

#include "foundation/YClassFactory.h"
#include "foundation/YDate.h"
#include "foundation/YLocker.h"
#include "net/YSocketAddress.h"

YHTTPConnectionManager::YHTTPConnectionManager() : m_entries(YMutableArray::array()) {}

YHTTPConnectionManager::~YHTTPConnectionManager() {
    m_entries = nullptr;
}

YSmartPtr<YHTTPConnectionManager> YHTTPConnectionManager::sharedManager() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    return factory->sharedInstanceAs<YHTTPConnectionManager>(YHTTPConnectionManager_statics::typeNameVal);
}

YSmartPtr<YHTTPConnectionEntry> YHTTPConnectionManager::takeConnection(YHostEndpoint* key) {
    return takeConnection(key, referenceTimeNow());
}

YSmartPtr<YHTTPConnectionEntry> YHTTPConnectionManager::takeConnection(YHostEndpoint* key, double now) {
    if (!key)
        return nullptr;
    // Stale entries are released after the lock is given up: closing a TLS stream may write.
    YSmartPtr<YMutableArray> dropped = YMutableArray::array();
    YSmartPtr<YHTTPConnectionEntry> found;
    {
        YLocker locker(&m_lock);
        uint64_t i = 0;
        while (i < m_entries->count()) {
            YSmartPtr<YHTTPConnectionEntry> entry = m_entries->objectAtIndexAs<YHTTPConnectionEntry>(i);
            YSmartPtr<YHostEndpoint> entryKey = entry ? entry->key() : nullptr;
            if (!entryKey || !entryKey->isEqual(key)) {
                i++;
                continue;
            }
            // The index is not advanced after this removal: the following entries move down, so
            // the next candidate now sits at the same index.
            m_entries->removeObjectAtIndex(i);
            // The limit is exclusive: an entry stamped at 100 is still handed out at 159.5 and is
            // dropped at 160.
            if (now - entry->stamp() < kMaxIdleSeconds) {
                found = entry;
                break;
            }
            dropped->addObject(entry);
        }
    }
    dropped = nullptr;
    return found;
}

void YHTTPConnectionManager::returnConnection(YHTTPConnectionEntry* entry) {
    returnConnection(entry, referenceTimeNow());
}

void YHTTPConnectionManager::returnConnection(YHTTPConnectionEntry* entry, double now) {
    if (!entry)
        return;
    YLocker locker(&m_lock);
    entry->touch(now);
    m_entries->addObject(entry);
}

uint64_t YHTTPConnectionManager::count() {
    YLocker locker(&m_lock);
    return m_entries->count();
}
