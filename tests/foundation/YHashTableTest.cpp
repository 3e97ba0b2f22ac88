/*
 * Checks how a chained hash table places, finds, moves and gives back its entries. Keys carry a
 * chosen hash, and an entry's bucket is that hash modulo the bucket count, so a test can decide
 * which keys share a chain. The fixture keeps each key alive in a vector, while each entry in the
 * table holds a retain of its own. An entry taken out of the table therefore has to be disposed
 * of, which drops that retain and frees the entry.
 */
#include "foundation/YHashTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YMemory.h"
#include "foundation/YSmartPtr.h"

namespace {

Y_STATICS(YTestKey);

// A key with a chosen hash, equal to keys of the same id; counts the isEqual calls made on it.
class YTestKey : public YInherits<YObject, YTestKey_statics::typeNameVal> {
public:
    YTestKey(int64_t id, uint64_t hash) : m_id(id), m_hash(hash) {}
    // The count goes up before the comparison, so a call that ends in false is counted too.
    bool isEqual(YObject* other) override {
        ++m_equalCalls;
        auto* key = yQuery<YTestKey>(other);
        return key && key->m_id == m_id;
    }
    uint64_t hash() override { return m_hash; }
    int64_t id() const { return m_id; }
    int equalCalls() const { return m_equalCalls; }

private:
    int64_t m_id;
    uint64_t m_hash;
    int m_equalCalls = 0;
};

// Owns the keys and the entries of one table; a key's hash is its id unless given.
class HashTableTest : public ::testing::Test {
protected:
    // This body runs before the members are destroyed, so the entries drop their retains while
    // m_keys still holds the keys.
    ~HashTableTest() override { m_table.disposeAll(dispose); }

    static void dispose(YHashEntry* entry) {
        // The key has to be released first, since its pointer is read from the entry freed next.
        entry->key->release();
        yFree(entry);
    }

    YTestKey* key(int64_t id) { return key(id, static_cast<uint64_t>(id)); }
    YTestKey* key(int64_t id, uint64_t hash) {
        // The vector may reallocate as it grows, but the keys themselves do not move, so raw
        // pointers returned earlier stay valid.
        m_keys.emplace_back(new YTestKey(id, hash));
        return m_keys.back().get();
    }

    void insert(YTestKey* k) {
        auto* e = static_cast<YHashEntry*>(yMalloc(sizeof(YHashEntry)));
        e->next = nullptr;
        e->hash = k->hash();
        e->key = k;
        // This is the entry's own retain, paired with the release in dispose().
        k->retain();
        m_table.insert(e);
    }
    void insertIds(std::initializer_list<int64_t> ids) {
        for (int64_t id : ids)
            insert(key(id));
    }

    std::vector<int64_t> order() {
        std::vector<int64_t> ids;
        YHashCursor cursor(m_table);
        while (YHashEntry* e = cursor.next(m_table))
            ids.push_back(yQuery<YTestKey>(e->key)->id());
        return ids;
    }

    std::vector<YSmartPtr<YTestKey>> m_keys;
    YHashTable m_table;
};

TEST_F(HashTableTest, StartsWithEightEmptyBuckets) {
    EXPECT_EQ(m_table.bucketCount(), 8u);
    EXPECT_EQ(m_table.bucketCapacity(), 8u);
    EXPECT_EQ(m_table.count(), 0u);
    YHashCursor cursor(m_table);
    EXPECT_EQ(cursor.next(m_table), nullptr);
    // A cursor that has reached the end keeps returning null when asked again.
    EXPECT_EQ(cursor.next(m_table), nullptr);
}

TEST_F(HashTableTest, IteratesByBucketThenAlongEachChain) {
    // 1, 9 and 17 share bucket 1 and keep their insertion order there; 0 has bucket 0.
    insertIds({1, 9, 17, 0, 5});
    EXPECT_EQ(order(), (std::vector<int64_t>{0, 1, 9, 17, 5}));
}

// Eight buckets take 6 entries, 16 take 12 and 32 take 24, so the 7th, 13th and 25th insertions
// are the ones that double the table.
TEST_F(HashTableTest, DoublesAboveThreeQuartersLoad) {
    for (int64_t id = 0; id < 6; ++id)
        insert(key(id));
    EXPECT_EQ(m_table.bucketCount(), 8u);
    insert(key(6));
    EXPECT_EQ(m_table.bucketCount(), 16u);
    EXPECT_EQ(m_table.bucketCapacity(), 16u);
    for (int64_t id = 7; id < 12; ++id)
        insert(key(id));
    EXPECT_EQ(m_table.bucketCount(), 16u);
    insert(key(12));
    EXPECT_EQ(m_table.bucketCount(), 32u);
    for (int64_t id = 13; id < 24; ++id)
        insert(key(id));
    EXPECT_EQ(m_table.bucketCount(), 32u);
    insert(key(24));
    EXPECT_EQ(m_table.bucketCount(), 64u);
    EXPECT_EQ(m_table.count(), 25u);
}

TEST_F(HashTableTest, GrowthMovesEntriesToTheHeadsOfTheirNewChains) {
    // Before growth bucket 1 holds 1, 9, 17; after it 1 and 17 share bucket 1 of 16 in reverse order
    // of meeting, and 9 has bucket 9 to itself.
    insertIds({1, 9, 17, 0, 2, 3});
    EXPECT_EQ(order(), (std::vector<int64_t>{0, 1, 9, 17, 2, 3}));
    insertIds({4});
    ASSERT_EQ(m_table.bucketCount(), 16u);
    EXPECT_EQ(order(), (std::vector<int64_t>{0, 17, 1, 2, 3, 4, 9}));
    // New entries still go to the end of their chain.
    insertIds({33});
    // 33 modulo 16 is 1, so it joins the chain of 17 and 1, behind both.
    EXPECT_EQ(order(), (std::vector<int64_t>{0, 17, 1, 33, 2, 3, 4, 9}));
}

TEST_F(HashTableTest, StoredHashesAreComparedBeforeIsEqual) {
    YTestKey* a = key(1, 1);
    YTestKey* b = key(2, 9);  // same bucket, other hash
    YTestKey* c = key(3, 9);  // same bucket, same hash as b
    insert(a);
    insert(b);
    insert(c);
    // The probe equals c in id and hash but is another object, so pointer identity cannot find c's
    // entry.
    YSmartPtr<YTestKey> probe(new YTestKey(3, 9));
    EXPECT_EQ(m_table.find(probe, 9), m_table.find(c, 9));
    ASSERT_NE(m_table.find(probe, 9), nullptr);
    // Key a is in the same bucket, but its stored hash 1 differs from 9, so it is passed over
    // without a call.
    EXPECT_EQ(a->equalCalls(), 0);
    // The stored key is the one asked.
    EXPECT_GT(b->equalCalls(), 0);
    EXPECT_GT(c->equalCalls(), 0);
    EXPECT_EQ(probe->equalCalls(), 0);
    // This key has the hash of b and c but neither id, so the hash match alone must not count as a
    // hit.
    YSmartPtr<YTestKey> absent(new YTestKey(4, 9));
    EXPECT_EQ(m_table.find(absent, 9), nullptr);
}

TEST_F(HashTableTest, RemovalNeverShrinks) {
    for (int64_t id = 0; id < 13; ++id)
        insert(key(id));
    ASSERT_EQ(m_table.bucketCount(), 32u);
    for (int64_t id = 0; id < 13; ++id) {
        // The unlinked entry belongs to the caller. Keys were made in id order, so m_keys[id] is
        // the key with that id.
        YHashEntry* e = m_table.unlink(m_keys[id], static_cast<uint64_t>(id));
        ASSERT_NE(e, nullptr);
        dispose(e);
    }
    EXPECT_EQ(m_table.count(), 0u);
    EXPECT_EQ(m_table.bucketCount(), 32u);
    // m_keys still holds the key, so it can be looked up again after its entry is gone.
    EXPECT_EQ(m_table.unlink(m_keys[0], 0), nullptr);
    EXPECT_TRUE(order().empty());
}

TEST_F(HashTableTest, UnlinkKeepsTheRestOfTheChain) {
    insertIds({1, 9, 17});
    // The middle of the chain goes first and then its head, two different relinking cases.
    dispose(m_table.unlink(m_keys[1], 9));
    EXPECT_EQ(order(), (std::vector<int64_t>{1, 17}));
    dispose(m_table.unlink(m_keys[0], 1));
    EXPECT_EQ(order(), (std::vector<int64_t>{17}));
}

TEST_F(HashTableTest, EmptyingReturnsToEightBuckets) {
    const struct {
        const char* name;
        int entries;
        uint64_t bucketsBefore;
        uint64_t capacityAfter;
    } rows[] = {
        {"from 32 the storage shrinks", 13, 32, 8},
        {"from 16 the storage stays", 7, 16, 16},
        {"from 8", 3, 8, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YHashTable table;
        for (int id = 0; id < row.entries; ++id) {
            auto* e = static_cast<YHashEntry*>(yMalloc(sizeof(YHashEntry)));
            e->hash = static_cast<uint64_t>(id);
            e->key = key(id);
            e->key->retain();
            table.insert(e);
        }
        ASSERT_EQ(table.bucketCount(), row.bucketsBefore);
        table.removeAll(dispose);
        EXPECT_EQ(table.count(), 0u);
        EXPECT_EQ(table.bucketCount(), 8u);
        EXPECT_EQ(table.bucketCapacity(), row.capacityAfter);
        YHashCursor cursor(table);
        EXPECT_EQ(cursor.next(table), nullptr);
    }
    // A count of 1, the retain of m_keys, shows that removeAll disposed of each entry exactly
    // once.
    for (const YSmartPtr<YTestKey>& k : m_keys)
        EXPECT_EQ(k->retainCount(), 1);
}

}  // namespace
