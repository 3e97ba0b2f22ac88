#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// Sets of unsigned 64-bit indexes kept as a sorted list of disjoint ranges that never touch; no
// range is empty. Indexes run from 0 to 2^64 - 2: a range ends at 2^64 - 1 at the latest, and
// additions and shifts that would reach beyond are cut there. kYNotFound
// (0x7FFFFFFFFFFFFFFF) is the answer of the searches that find nothing.
//
// The range array follows the growth policy of the framework's vectors (power-of-two growth from 8
// records). No lock: a set nobody changes may be read from several threads, a mutable one belongs
// to one thread at a time.
Y_STATICS(YIndexSet);
Y_STATICS(YMutableIndexSet);

class YIndexSet : public YInherits<YObject, YIndexSet_statics::typeNameVal> {
public:
    ~YIndexSet() override;

    static YSmartPtr<YIndexSet> indexSet();
    static YSmartPtr<YIndexSet> indexSetWithIndex(uint64_t index);
    static YSmartPtr<YIndexSet> indexSetWithIndexesInRange(YRange range);
    static YSmartPtr<YIndexSet> indexSetWithIndexSet(YIndexSet* other);

    // Slot 11: the same ranges, record by record.
    virtual bool isEqualToIndexSet(YIndexSet* other);
    // Slot 12: the number of indexes.
    virtual uint64_t count();
    // Slots 13, 14: the smallest / largest index, or kYNotFound for an empty set.
    virtual uint64_t firstIndex();
    virtual uint64_t lastIndex();
    // Slot 15: copies up to maxCount indexes in ascending order into buffer, from the first index,
    // or from inOutRange's location up to its end when it is given; then inOutRange (when given)
    // covers what is left of it after the last index copied. Answers the number copied.
    virtual uint64_t getIndexes(uint64_t* buffer, uint64_t maxCount, YRange* inOutRange);
    // Slot 16: every index of the range is in the set (false for an empty range).
    virtual bool containsIndexesInRange(YRange range);
    // Slot 17: every index of other is in the set (true when other is empty).
    virtual bool containsIndexes(YIndexSet* other);
    // Slot 18.
    virtual bool containsIndex(uint64_t index);
    // Slots 19 to 22: the nearest index above / not below / below / not above the given one, or
    // kYNotFound.
    virtual uint64_t indexGreaterThanIndex(uint64_t index);
    virtual uint64_t indexGreaterThanOrEqualToIndex(uint64_t index);
    virtual uint64_t indexLessThanIndex(uint64_t index);
    virtual uint64_t indexLessThanOrEqualToIndex(uint64_t index);
    // Slot 23: some index of the range is in the set (false for an empty range).
    virtual bool intersectsIndexesInRange(YRange range);

    // "[number of indexes: N (in R ranges), indexes: ([i, j, ...])"; after kYIndexSetDescriptionLimit
    // indexes the list ends with ", ...".
    YSmartPtr<YString> description() override;

    // The ranges, for tests and owners.
    uint64_t rangeCount() const { return m_count; }
    YRange rangeAtIndex(uint64_t i) const { return m_ranges[i]; }
    uint64_t rangeCapacity() const { return m_capacity; }

    static constexpr uint64_t kYIndexSetDescriptionLimit = 1000;

protected:
    YIndexSet() = default;
    explicit YIndexSet(YRange range);
    explicit YIndexSet(YIndexSet* other);

    // The first range whose end lies above index, or m_count.
    uint64_t firstRangeEndingAfter(uint64_t index) const;
    void insertRange(uint64_t at, YRange range);
    void removeRanges(uint64_t at, uint64_t count);
    void resize(uint64_t count);

    YRange* m_ranges = nullptr;  // yMalloc'd, owned
    uint64_t m_capacity = 0;
    uint64_t m_count = 0;
    uint8_t m_flags = 1;  // power-of-two growth
};

class YMutableIndexSet final : public YInherits<YIndexSet, YMutableIndexSet_statics::typeNameVal> {
public:
    static YSmartPtr<YMutableIndexSet> indexSet();
    static YSmartPtr<YMutableIndexSet> indexSetWithIndex(uint64_t index);
    static YSmartPtr<YMutableIndexSet> indexSetWithIndexesInRange(YRange range);
    static YSmartPtr<YMutableIndexSet> indexSetWithIndexSet(YIndexSet* other);

    // Slot 24: adds the range, merging it with every range it overlaps or touches.
    virtual void addIndexesInRange(YRange range);
    // Slots 25, 26.
    virtual void addIndexes(YIndexSet* other);
    virtual void addIndex(uint64_t index);
    // Slot 27: no ranges; storage of more than 17 records shrinks to 8 unless the keep flag is set.
    virtual void removeAllIndexes();
    // Slot 28: trims the ranges it overlaps at one end, drops those it covers, splits one it falls
    // inside.
    virtual void removeIndexesInRange(YRange range);
    // Slots 29, 30.
    virtual void removeIndexes(YIndexSet* other);
    virtual void removeIndex(uint64_t index);
    // Slot 31: every index at or above start moves by delta. Moving down removes what lay in the
    // stretch given up (and what would fall below 0) and merges what then touches; moving up
    // leaves a gap at start and cuts what would pass the largest index.
    virtual void shiftIndexesStartingAtIndex(uint64_t start, int64_t delta);

    // Keeps the storage from shrinking.
    void setKeepsCapacity() { m_flags |= 2; }

private:
    using YInherits::YInherits;
    // Merges forward from range i while the next range begins at or before its end.
    void mergeFrom(uint64_t i);
};
