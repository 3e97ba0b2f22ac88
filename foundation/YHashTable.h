#pragma once

#include <cstdint>

class YObject;

// One entry of a chained hash table: the chain link, the key's hash taken when the entry was made
// (never recomputed: growth moves entries by it) and the key, held. Dictionaries add their value
// behind it; a set's member is the key.
struct YHashEntry {
    YHashEntry* next;
    uint64_t hash;
    YObject* key;
};

// Frees one entry unlinked from a table: releases what it holds and yFrees the record.
using YHashEntryDisposer = void (*)(YHashEntry* entry);

// The chained hash table shared by YDictionary and YSet. It owns the bucket vector and links the
// entries; the owner allocates each entry (it knows the record's size) and frees it through its
// disposer once the table hands it back.
//
// Rules: the bucket of an entry is hash modulo the bucket count; a key matches when the stored hash
// equals its hash and the stored key's isEqual with it answers true (stored hashes are compared
// first). New entries go to the end of their chain. After every insertion the table doubles when
// count > bucket count * 75 / 100, moving entries in bucket order, each chain from its head, to the
// heads of their new chains. Removal never shrinks it; emptying returns it to 8 buckets.
// Iteration order is bucket index ascending, then along each chain from its head.
//
// No lock: the owner's rules apply (one thread changes a table; nothing changes it while a cursor
// walks it).
class YHashTable {
public:
    static constexpr uint64_t kInitialBucketCount = 8;
    static constexpr uint64_t kLoadFactorPercent = 75;

    YHashTable();
    // Frees the bucket vector; the owner frees the entries first (disposeAll).
    ~YHashTable();
    YHashTable(const YHashTable&) = delete;
    YHashTable& operator=(const YHashTable&) = delete;

    // The entry of an equal key (hash is the key's hash), or null.
    YHashEntry* find(YObject* key, uint64_t hash) const;
    // Links an entry whose key does not match any present one (next is set here), then grows when
    // the load requires it.
    void insert(YHashEntry* entry);
    // Unlinks the entry of an equal key and answers it for the owner to dispose; null when absent.
    [[nodiscard]] YHashEntry* unlink(YObject* key, uint64_t hash);
    // Disposes every entry and returns to 8 empty buckets (a vector of 18 slots or more shrinks).
    void removeAll(YHashEntryDisposer dispose);
    // Disposes every entry and clears the heads, keeping the bucket count (the owner's destructor).
    void disposeAll(YHashEntryDisposer dispose);

    uint64_t count() const { return m_count; }
    uint64_t bucketCount() const { return m_bucketCount; }
    uint64_t bucketCapacity() const { return m_bucketCapacity; }
    YHashEntry* const* buckets() const { return m_buckets; }

private:
    void grow();

    YHashEntry** m_buckets = nullptr;
    uint64_t m_bucketCapacity = 0;
    uint64_t m_bucketCount = 0;
    uint8_t m_flags = 0;
    uint64_t m_count = 0;
    uint64_t m_loadFactor = kLoadFactorPercent;
};

// A walk over a table in iteration order: the table's bucket storage as it was when the walk
// began, the current entry (null before the first step) and the current bucket (-1 before it).
struct YHashCursor {
    YHashEntry* const* buckets = nullptr;
    YHashEntry* entry = nullptr;
    int32_t bucket = -1;

    YHashCursor() = default;
    explicit YHashCursor(const YHashTable& table) : buckets(table.buckets()) {}

    // Steps to the next entry and answers it; null once no entry is left (and on every later call).
    YHashEntry* next(const YHashTable& table);
};
