#include "foundation/YHashTable.h"

#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"
#include "foundation/YObject.h"

YHashTable::YHashTable() : m_flags(kYGrowthPowerOfTwo) {
    yResizeGrowable(m_buckets, m_bucketCapacity, kInitialBucketCount, m_flags);
    m_bucketCount = kInitialBucketCount;
    yMemZero(m_buckets, sizeof(YHashEntry*) * m_bucketCount);
}

YHashTable::~YHashTable() {
    yFree(m_buckets);
}

YHashEntry* YHashTable::find(YObject* key, uint64_t hash) const {
    for (YHashEntry* e = m_buckets[hash % m_bucketCount]; e; e = e->next) {
        if (e->hash == hash && e->key->isEqual(key))
            return e;
    }
    return nullptr;
}

void YHashTable::insert(YHashEntry* entry) {
    entry->next = nullptr;
    YHashEntry** link = &m_buckets[entry->hash % m_bucketCount];
    while (*link)
        link = &(*link)->next;
    *link = entry;
    ++m_count;
    if (m_count > m_bucketCount * m_loadFactor / 100)
        grow();
}

void YHashTable::grow() {
    const uint64_t oldCount = m_bucketCount;
    const uint64_t newCount = oldCount * 2;
    yResizeGrowable(m_buckets, m_bucketCapacity, newCount, m_flags);
    m_bucketCount = newCount;
    yMemZero(m_buckets + oldCount, sizeof(YHashEntry*) * oldCount);
    // The entries of old bucket i land in new buckets i and i + oldCount only, so the chains can be
    // split in place: bucket i is detached first and i + oldCount is still empty. Each entry goes to
    // the head of its new chain, so a growth step reverses, within each new bucket, the order in
    // which its entries were met.
    for (uint64_t i = 0; i < oldCount; ++i) {
        YHashEntry* e = m_buckets[i];
        m_buckets[i] = nullptr;
        while (e) {
            YHashEntry* next = e->next;
            YHashEntry*& head = m_buckets[e->hash % newCount];
            e->next = head;
            head = e;
            e = next;
        }
    }
}

YHashEntry* YHashTable::unlink(YObject* key, uint64_t hash) {
    for (YHashEntry** link = &m_buckets[hash % m_bucketCount]; *link; link = &(*link)->next) {
        YHashEntry* e = *link;
        if (e->hash == hash && e->key->isEqual(key)) {
            *link = e->next;
            --m_count;
            return e;
        }
    }
    return nullptr;
}

void YHashTable::disposeAll(YHashEntryDisposer dispose) {
    for (uint64_t i = 0; i < m_bucketCount; ++i) {
        YHashEntry* e = m_buckets[i];
        m_buckets[i] = nullptr;
        while (e) {
            YHashEntry* next = e->next;
            dispose(e);
            e = next;
        }
    }
    m_count = 0;
}

void YHashTable::removeAll(YHashEntryDisposer dispose) {
    disposeAll(dispose);
    yResizeGrowable(m_buckets, m_bucketCapacity, 0, m_flags);
    yResizeGrowable(m_buckets, m_bucketCapacity, kInitialBucketCount, m_flags);
    m_bucketCount = kInitialBucketCount;
    yMemZero(m_buckets, sizeof(YHashEntry*) * m_bucketCount);
    m_loadFactor = kLoadFactorPercent;
}

YHashEntry* YHashCursor::next(const YHashTable& table) {
    if (entry && entry->next)
        return entry = entry->next;
    const int64_t count = static_cast<int64_t>(table.bucketCount());
    while (bucket < count) {
        ++bucket;
        if (bucket < count && buckets[bucket])
            return entry = buckets[bucket];
    }
    return entry = nullptr;
}
