#pragma once

#include <cstdint>

#include "foundation/YEnumerator.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YMutableString;
class YString;

// Ordered arrays of retained objects: YArray (immutable) and YMutableArray.
//
// Ownership: an array holds one reference to each object in it; an object that leaves the array is
// released at once, and destruction releases the remaining objects in index order. An array never
// holds null (YNull stands for an absent value): storing null is the caller's error, caught only by
// a debug assertion.
//
// Indexes and counts are unsigned 64-bit. Searches answer kYNotFound (0x7FFFFFFFFFFFFFFF) when
// nothing is found. Indexes and ranges are NOT checked against the count (debug builds assert):
// callers pass only valid ones. firstObject/lastObject answer null and removeFirstObject/
// removeLastObject do nothing on an empty array.
//
// Threads: no locking. An array nobody changes may be read from several threads; a mutable array
// belongs to one thread at a time, and an owner that shares one guards it with its own lock.
//
// Storage follows the growable-vector policy (YGrowableVector.h). Every YArray has flags 0, so its
// vector holds exactly count slots; the empty YMutableArray starts with power-of-two growth; mutable
// arrays made from an object or a copy have flags 0 and grow one slot at a time.

// Options of indexOfObjectInSortedRange; the first set bit in this order decides.
enum : uint32_t {
    kYBinarySearchingFirstEqual = 0x100,
    kYBinarySearchingLastEqual = 0x200,
    kYBinarySearchingInsertionIndex = 0x400,
};

// Comparison function of sortUsingFunction: (a, b, context) -> negative / 0 / positive.
using YComparisonFunction = int64_t (*)(YObject* a, YObject* b, void* context);

Y_STATICS(YArray);
Y_STATICS(YMutableArray);
Y_STATICS(YArrayEnumerator);
Y_STATICS(YMutableArrayEnumerator);

class YArray : public YInherits<YObject, YArray_statics::typeNameVal> {
public:
    // Empty: no vector, capacity 0, count 0.
    YArray();
    // The other array's objects in order, read through its count and objectAtIndex.
    explicit YArray(YArray* other);
    // The held objects of a counted list, in list order (the property-list reader builds so).
    YArray(const YSmartPtr<YObject>* objects, uint64_t count);
    // The same from plain (not held) object pointers; each is retained.
    YArray(YObject* const* objects, uint64_t count);
    ~YArray() override;

    // New YArray with exactly one slot.
    static YSmartPtr<YArray> arrayWithObject(YObject* object);
    // New YArray by the copying constructor.
    static YSmartPtr<YArray> arrayWithArray(YArray* array);

    // Slot 11: a new enumerator at index 0 holding the array (YArrayEnumerator here,
    // YMutableArrayEnumerator for a mutable array).
    virtual YSmartPtr<YEnumerator> objectEnumerator();
    // Slot 12: the object, retained into the caller's pointer.
    virtual YSmartPtr<YObject> objectAtIndex(uint64_t index);
    // Slot 13: the object, not retained; valid while the array holds it.
    virtual YObject* objectAtIndexNoRetain(uint64_t index);
    // Slots 14, 15: the object at 0 / at count - 1, retained; null when empty.
    virtual YSmartPtr<YObject> firstObject();
    virtual YSmartPtr<YObject> lastObject();
    // Slot 16.
    virtual uint64_t count();
    // Slot 17: the first index whose object's isEqual with `object` is true, else kYNotFound.
    virtual uint64_t indexOfObject(YObject* object);
    // Slot 18: the same over location .. location + length - 1.
    virtual uint64_t indexOfObjectInRange(YObject* object, uint64_t location, uint64_t length);
    // Slot 19.
    virtual bool containsObject(YObject* object);
    // Slot 20: new mutable string of the descriptions with the separator between neighbours.
    virtual YSmartPtr<YMutableString> componentsJoinedByString(YString* separator);
    // Slot 21: binary search of a range sorted by the comparator; see the kYBinarySearching options.
    // Without any of the three options the answer is kYNotFound.
    virtual uint64_t indexOfObjectInSortedRange(YObject* object,
                                                uint64_t location,
                                                uint64_t length,
                                                uint32_t options,
                                                YComparatorSelector* comparator);
    // Slot 22: true when no neighbouring pair compares greater than 0.
    virtual bool isSortedUsingSelector(YComparatorSelector* comparator);
    // Slot 23: performs the selector on each object in order; the first false stops the walk and is
    // the answer; otherwise true.
    virtual bool enumerateObjectsUsingSelector(YTestSelector* selector);

    // Fixed slots: element-wise equality with any YArray; hash of the first five objects;
    // "[a, b]"; copy is a new YArray, mutableCopy a new YMutableArray (flags 0).
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // The object at index as T (type query), retained; null when it is not a T.
    template <class T>
    YSmartPtr<T> objectAtIndexAs(uint64_t index) {
        return yQueryPtr<T>(objectAtIndexNoRetain(index));
    }

    // Storage state, for owners and tests.
    uint64_t capacity() const { return m_capacity; }
    uint8_t storageFlags() const { return m_flags; }

protected:
    explicit YArray(uint8_t flags) : m_flags(flags) {}

    // The count becomes `count` under the storage policy; slots are neither retained nor released.
    void resizeStorage(uint64_t count);

    YObject** m_items = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_count = 0;
    uint8_t m_flags = 0;
};

class YMutableArray : public YInherits<YArray, YMutableArray_statics::typeNameVal> {
public:
    // Empty, power-of-two growth.
    YMutableArray();
    // The other array's objects appended one by one (its count is read before each); flags 0.
    explicit YMutableArray(YArray* other);

    // New empty array (power-of-two growth).
    static YSmartPtr<YMutableArray> array();
    // New array holding the object; flags 0.
    static YSmartPtr<YMutableArray> arrayWithObject(YObject* object);
    // New array by the copying constructor; flags 0.
    static YSmartPtr<YMutableArray> arrayWithArray(YArray* array);

    YSmartPtr<YEnumerator> objectEnumerator() override;

    // Slot 24: appends the object (retained).
    virtual void addObject(YObject* object);
    // Slot 25: appends each object of `array` (its count read once, so adding an array to itself
    // doubles it); null adds nothing.
    virtual void addObjectsFromArray(YArray* array);
    // Slot 26: inserts before the object at index (0 to count; count appends).
    virtual void insertObjectAtIndex(YObject* object, uint64_t index);
    // Slot 27: removes (and releases) the object at index.
    virtual void removeObjectAtIndex(uint64_t index);
    // Slot 28: removes every object whose isEqual with `object` is true.
    virtual void removeObject(YObject* object);
    // Slot 29: releases every object in index order, then count 0 under the policy.
    virtual void removeAllObjects();
    // Slots 30, 31.
    virtual void removeFirstObject();
    virtual void removeLastObject();
    // Slot 32: removes length objects from location; length 0 changes nothing.
    virtual void removeObjectsInRange(uint64_t location, uint64_t length);
    // Slot 33: puts the object at index in place of the old one (released).
    virtual void replaceObjectAtIndex(uint64_t index, YObject* object);
    // Slot 34: swaps two objects (no retain or release).
    virtual void exchangeObjectAtIndex(uint64_t a, uint64_t b);
    // Slot 35: quicksort with the function and a null context; not stable.
    virtual void sortUsingFunction(YComparisonFunction function);
    // Slot 36: the same quicksort with the comparator selector (held while it runs); not stable.
    virtual void sortUsingSelector(YComparatorSelector* comparator);
    // Slot 37: keeps the objects the selector accepts, in order.
    virtual void filterUsingSelector(YTestSelector* selector);

    // Sets the keep-capacity flag (kYGrowthKeepCapacity). No framework code does this on an array;
    // the storage policy honours it.
    void setKeepsCapacity(bool keep);
};

// Index-based iteration, the loop form used throughout the system. A plain record on the caller's
// stack: it holds the array and asks its count at every step, so objects appended meanwhile are
// visited too.
//     YArrayIterator it(array);
//     while (YSmartPtr<YObject> object = it.nextObject()) { ... }
class YArrayIterator {
public:
    explicit YArrayIterator(YArray* array) : m_array(array) {}

    // The object at the index (retained), advancing; null once the index reaches the count.
    YSmartPtr<YObject> nextObject() {
        if (!m_array || m_index >= m_array->count())
            return nullptr;
        return m_array->objectAtIndex(m_index++);
    }

    uint64_t index() const { return m_index; }

private:
    uint64_t m_index = 0;
    YSmartPtr<YArray> m_array;
};

// Enumerator over an immutable array: one iterator record. Releases its array when destroyed.
class YArrayEnumerator : public YInherits<YEnumerator, YArrayEnumerator_statics::typeNameVal> {
public:
    explicit YArrayEnumerator(YArray* array) : m_iterator(array) {}
    YSmartPtr<YObject> nextObject() override { return m_iterator.nextObject(); }

private:
    YArrayIterator m_iterator;
};

// Enumerator over a mutable array: index and held array; the count and the objects are read through
// slots 16 and 12 at every step, so a removal meanwhile moves later objects under the index.
class YMutableArrayEnumerator : public YInherits<YEnumerator, YMutableArrayEnumerator_statics::typeNameVal> {
public:
    explicit YMutableArrayEnumerator(YArray* array) : m_array(array) {}
    YSmartPtr<YObject> nextObject() override;

private:
    uint64_t m_index = 0;
    YSmartPtr<YArray> m_array;
};
