#pragma once

#include <cstdint>

#include "foundation/YEnumerator.h"
#include "foundation/YHashTable.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YMutableArray;

// Unordered collections of retained, mutually unequal objects: YSet (immutable) and YMutableSet.
// A set is a chained hash table by the rules of YHashTable.h with one member per entry; its
// iteration order (bucket by bucket, along each chain) is what enumerators, iterators, allObjects,
// the description, hash, equality and the copies see.
//
// Members are never null: operations given a null object find, add and remove nothing.
//
// Threads: no locking. A set that nobody changes may be read from several threads; a mutable one
// belongs to one thread at a time, and an owner that shares one guards it with its own lock. No
// change may happen while an iteration over the set is under way.
Y_STATICS(YSet);
Y_STATICS(YMutableSet);
Y_STATICS(YSetEnumerator);

class YSet : public YInherits<YObject, YSet_statics::typeNameVal> {
public:
    // Empty: 8 buckets.
    YSet();
    // Every member of other (may be null), added in other's iteration order.
    explicit YSet(YSet* other);
    // Each object added in list order, so of several equal objects the last one remains.
    YSet(YObject* const* objects, uint64_t count);
    ~YSet() override;

    // A new set of one member.
    static YSmartPtr<YSet> setWithObject(YObject* object);

    // Slot 11: a new mutable array (power-of-two growth) of the members in iteration order.
    virtual YSmartPtr<YMutableArray> allObjects();
    // Slot 12.
    virtual uint64_t count();
    // Slot 13: a new enumerator over the members.
    virtual YSmartPtr<YEnumerator> objectEnumerator();
    // Slot 14: the stored member equal to object, retained; null when there is none.
    virtual YSmartPtr<YObject> member(YObject* object);
    // Slot 15: whether member would answer an object.
    virtual bool containsObject(YObject* object);

    // Fixed slots. Equal to any YSet with the same count holding an equal member for each of the
    // receiver's; hash: XOR of the first ten members' hashes (the count does not enter it);
    // description "{s: a b }"; copy a new YSet, mutableCopy a new YMutableSet, each a fresh table.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // Table state, for owners and tests.
    uint64_t bucketCount() const { return m_table.bucketCount(); }
    uint64_t bucketCapacity() const { return m_table.bucketCapacity(); }

protected:
    friend class YSetIterator;

    // The insertion rule: an equal member is replaced by object (the new one retained, the old one
    // released, the count unchanged); otherwise a new entry goes to the end of its chain.
    void add(YObject* object);
    // Every member of other (may be null) in its iteration order, through add.
    void addMembersFrom(YSet* other);
    void remove(YObject* object);
    void removeAll();
    static void disposeEntry(YHashEntry* entry);

    YHashTable m_table;
};

class YMutableSet : public YInherits<YSet, YMutableSet_statics::typeNameVal> {
public:
    // Empty, or every member of a set, as for YSet.
    YMutableSet() = default;
    explicit YMutableSet(YSet* other) : YInherits(other) {}

    static YSmartPtr<YMutableSet> set();
    static YSmartPtr<YMutableSet> setWithObject(YObject* object);

    // Adds the object; an equal member present is replaced by it (the count is unchanged).
    void addObject(YObject* object) { add(object); }
    // Removes the member equal to object, if any (the table never shrinks).
    void removeObject(YObject* object) { remove(object); }
    // Adds every member of other in its iteration order; null adds nothing.
    void unionSet(YSet* other);
    // Adds every object of the array in index order; null adds nothing.
    void addObjectsFromArray(YArray* array);
    // Releases every member; back to 8 buckets (storage of 18 slots or more shrinks to 8).
    void removeAllObjects() { removeAll(); }
};

// Iteration over a set, the loop form used by the system. A plain record on the caller's stack (or
// inside an enumerator) that holds the set:
//     YSetIterator it(set);
//     while (YSmartPtr<YObject> member = it.nextObject()) { ... }
// The set must not change meanwhile.
class YSetIterator {
public:
    explicit YSetIterator(YSet* set);

    // The next member, retained; null when no member is left.
    YSmartPtr<YObject> nextObject();

private:
    YSmartPtr<YSet> m_set;
    YHashCursor m_cursor;
};

// Enumerator over the members of a set: one iterator. Releases the set when destroyed.
class YSetEnumerator : public YInherits<YEnumerator, YSetEnumerator_statics::typeNameVal> {
public:
    explicit YSetEnumerator(YSet* set) : m_iterator(set) {}
    YSmartPtr<YObject> nextObject() override { return m_iterator.nextObject(); }

private:
    YSetIterator m_iterator;
};
