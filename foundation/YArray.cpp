/*
 * Implements an ordered array of retained, non-null objects in one growable pointer block, plus a
 * mutable variant with removal, filtering and sorting. Each slot below m_count owns one reference:
 * code that fills a slot takes it, code that empties the slot releases it, and resizeStorage
 * changes only the block and the count. Ordering and tests come from a function or selector passed
 * in; a selector is held for the length of the call.
 */
#include "foundation/YArray.h"

#include <cstring>

#include "foundation/YGrowableVector.h"
#include "foundation/YMutableString.h"
#include "foundation/YResult.h"
#include "foundation/YString.h"

namespace {

// The sign of the result gives the order: negative puts a before b, 0 means equal, positive puts a
// after b.
int64_t compareWithSelector(YComparatorSelector* comparator, YObject* a, YObject* b) {
    return comparator->perform(YSmartPtr<YObject>(a), YSmartPtr<YObject>(b));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// YArray

YArray::YArray() = default;

YArray::YArray(YArray* other) {
    if (!other)
        return;
    uint64_t count = other->count();
    resizeStorage(count);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<YObject> object = other->objectAtIndex(i);
        Y_ASSERT(object);
        // detach hands over the reference that objectAtIndex returned, so no extra retain is
        // needed and the temporary does not release it.
        m_items[i] = object.detach();
    }
}

YArray::YArray(const YSmartPtr<YObject>* objects, uint64_t count) {
    resizeStorage(count);
    for (uint64_t i = 0; i < count; ++i) {
        Y_ASSERT(objects[i]);
        objects[i]->retain();
        m_items[i] = objects[i].get();
    }
}

YArray::YArray(YObject* const* objects, uint64_t count) {
    resizeStorage(count);
    for (uint64_t i = 0; i < count; ++i) {
        Y_ASSERT(objects[i]);
        objects[i]->retain();
        m_items[i] = objects[i];
    }
}

YArray::~YArray() {
    for (uint64_t i = 0; i < m_count; ++i)
        m_items[i]->release();
    yFree(m_items);
}

// Retains and releases nothing. After growing, the new slots must be filled before anything reads
// them; before shrinking, the references in the dropped slots must have been released or moved
// out.
void YArray::resizeStorage(uint64_t count) {
    yResizeGrowable(m_items, m_capacity, count, m_flags);
    m_count = count;
}

YSmartPtr<YArray> YArray::arrayWithObject(YObject* object) {
    return YSmartPtr<YArray>(new YArray(&object, 1));
}

YSmartPtr<YArray> YArray::arrayWithArray(YArray* array) {
    return YSmartPtr<YArray>(new YArray(array));
}

YSmartPtr<YEnumerator> YArray::objectEnumerator() {
    return YSmartPtr<YEnumerator>(new YArrayEnumerator(this));
}

YSmartPtr<YObject> YArray::objectAtIndex(uint64_t index) {
    Y_ASSERT(index < m_count);
    return YSmartPtr<YObject>(m_items[index]);
}

YObject* YArray::objectAtIndexNoRetain(uint64_t index) {
    Y_ASSERT(index < m_count);
    return m_items[index];
}

YSmartPtr<YObject> YArray::firstObject() {
    if (m_count == 0)
        return nullptr;
    return objectAtIndex(0);
}

YSmartPtr<YObject> YArray::lastObject() {
    // With no objects, m_count - 1 would wrap to the largest uint64_t.
    if (m_count == 0)
        return nullptr;
    return objectAtIndex(m_count - 1);
}

uint64_t YArray::count() {
    return m_count;
}

uint64_t YArray::indexOfObject(YObject* object) {
    for (uint64_t i = 0; i < m_count; ++i) {
        if (m_items[i]->isEqual(object))
            return i;
    }
    return kYNotFound;
}

uint64_t YArray::indexOfObjectInRange(YObject* object, uint64_t location, uint64_t length) {
    // Written as a subtraction because location + length could overflow. The index returned counts
    // from the start of the array, not of the range.
    Y_ASSERT(location <= m_count && length <= m_count - location);
    for (uint64_t i = location; i < location + length; ++i) {
        if (m_items[i]->isEqual(object))
            return i;
    }
    return kYNotFound;
}

bool YArray::containsObject(YObject* object) {
    return indexOfObject(object) != kYNotFound;
}

YSmartPtr<YMutableString> YArray::componentsJoinedByString(YString* separator) {
    YSmartPtr<YMutableString> text = YMutableString::string();
    for (uint64_t i = 0; i < m_count; ++i) {
        if (i > 0)
            text->appendString(separator);
        YSmartPtr<YString> description = m_items[i]->description();
        text->appendString(description);
    }
    return text;
}

// Binary search in a range that must already be sorted by the comparator. The loop ends with mid
// on an equal object, or with hi just before the place where the object belongs. In 10, 20, 20, 30
// a search for 20 hits mid 1 at once: first-equal gives 1, last-equal gives 2, the insertion index
// is 2. A search for 25 ends with hi 2, so the insertion index is 3. First-equal is tested before
// last-equal, and that before insertion; with none of them set the answer is kYNotFound even after
// a match.
uint64_t YArray::indexOfObjectInSortedRange(YObject* object,
                                            uint64_t location,
                                            uint64_t length,
                                            uint32_t options,
                                            YComparatorSelector* comparator) {
    Y_ASSERT(comparator);
    Y_ASSERT(location <= m_count && length <= m_count - location);
    YSmartPtr<YComparatorSelector> held(comparator);
    // Signed, because hi drops to -1 when the object sorts before index 0 or the array is empty;
    // result + 1 then gives 0.
    int64_t lo = static_cast<int64_t>(location);
    int64_t hi = static_cast<int64_t>(location + length) - 1;
    bool found = false;
    int64_t mid = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        int64_t r = compareWithSelector(comparator, m_items[mid], object);
        if (r < 0) {
            lo = mid + 1;
        } else if (r == 0) {
            found = true;
            break;
        } else {
            hi = mid - 1;
        }
    }
    int64_t result = found ? mid : hi;

    if (options & kYBinarySearchingFirstEqual) {
        if (!found)
            return kYNotFound;
        int64_t answer = mid;
        // The scan runs to location; it does not stop at the first unequal object.
        for (int64_t i = mid - 1; i >= static_cast<int64_t>(location); --i) {
            if (compareWithSelector(comparator, m_items[mid], m_items[i]) == 0)
                answer = i;
        }
        return static_cast<uint64_t>(answer);
    }
    if (options & kYBinarySearchingLastEqual) {
        if (!found)
            return kYNotFound;
        int64_t answer = mid;
        int64_t last = static_cast<int64_t>(location + length) - 1;
        for (int64_t i = mid + 1; i <= last; ++i) {
            if (compareWithSelector(comparator, m_items[mid], m_items[i]) == 0)
                answer = i;
        }
        return static_cast<uint64_t>(answer);
    }
    // After a match this is the slot behind the one that was hit, not necessarily behind the last
    // equal object.
    if (options & kYBinarySearchingInsertionIndex)
        return static_cast<uint64_t>(result + 1);
    return kYNotFound;
}

bool YArray::isSortedUsingSelector(YComparatorSelector* comparator) {
    if (m_count < 2)
        return true;
    Y_ASSERT(comparator);
    YSmartPtr<YComparatorSelector> held(comparator);
    for (uint64_t k = 0; k + 1 < m_count; ++k) {
        // Only a positive result breaks the order, so equal neighbours pass.
        if (compareWithSelector(comparator, m_items[k], m_items[k + 1]) > 0)
            return false;
    }
    return true;
}

bool YArray::enumerateObjectsUsingSelector(YTestSelector* selector) {
    YSmartPtr<YTestSelector> held(selector);
    for (uint64_t i = 0; i < m_count; ++i) {
        // The first false answer ends the walk; true means that no object was refused, which
        // includes an empty array.
        if (!selector->perform(YSmartPtr<YObject>(m_items[i])))
            return false;
    }
    return true;
}

bool YArray::isEqual(YObject* other) {
    YArray* array = yQuery<YArray>(other);
    if (!array)
        return false;
    uint64_t count = m_count;
    if (array->count() != count)
        return false;
    for (uint64_t k = 0; k < count; ++k) {
        YSmartPtr<YObject> theirs = array->objectAtIndex(k);
        if (!m_items[k]->isEqual(theirs))
            return false;
    }
    return true;
}

uint64_t YArray::hash() {
    // Bounds the cost to five objects. Seven objects start from 5 and mix in the first five
    // hashes, so arrays that differ only from the sixth object on, or only in the order of the
    // first five, share a hash and are told apart by isEqual. Equal arrays get equal hashes as
    // long as equal objects do.
    uint64_t n = m_count < 5 ? m_count : 5;
    uint64_t h = n;
    for (uint64_t i = 0; i < n; ++i)
        h ^= m_items[i]->hash();
    return h;
}

YSmartPtr<YString> YArray::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("[");
    for (uint64_t i = 0; i < m_count; ++i) {
        if (i > 0)
            text->appendUTF8(", ");
        YSmartPtr<YString> description = m_items[i]->description();
        text->appendString(description);
    }
    text->appendUTF8("]");
    return text;
}

YSmartPtr<YObject> YArray::copy() {
    // Shallow: the new array has its own block but retains the same objects.
    return YSmartPtr<YObject>(new YArray(this));
}

YSmartPtr<YObject> YArray::mutableCopy() {
    return YSmartPtr<YObject>(new YMutableArray(this));
}

// ---------------------------------------------------------------------------------------------
// YMutableArray

YMutableArray::YMutableArray() : YInherits(kYGrowthPowerOfTwo) {}

// Passes no growth flags, unlike the default constructor. A null source gives an empty array,
// which arrayWithObject relies on.
YMutableArray::YMutableArray(YArray* other) : YInherits(uint8_t{0}) {
    if (!other)
        return;
    for (uint64_t i = 0; i < other->count(); ++i) {
        YSmartPtr<YObject> object = other->objectAtIndex(i);
        addObject(object);
    }
}

YSmartPtr<YMutableArray> YMutableArray::array() {
    return YSmartPtr<YMutableArray>(new YMutableArray());
}

YSmartPtr<YMutableArray> YMutableArray::arrayWithObject(YObject* object) {
    YSmartPtr<YMutableArray> array(new YMutableArray(static_cast<YArray*>(nullptr)));
    array->addObject(object);
    return array;
}

YSmartPtr<YMutableArray> YMutableArray::arrayWithArray(YArray* array) {
    return YSmartPtr<YMutableArray>(new YMutableArray(array));
}

YSmartPtr<YEnumerator> YMutableArray::objectEnumerator() {
    return YSmartPtr<YEnumerator>(new YMutableArrayEnumerator(this));
}

void YMutableArray::addObject(YObject* object) {
    Y_ASSERT(object);
    object->retain();
    uint64_t index = m_count;
    resizeStorage(index + 1);
    m_items[index] = object;
}

void YMutableArray::addObjectsFromArray(YArray* array) {
    if (!array)
        return;
    // Taken once, so adding an array of two objects to itself ends at four instead of chasing its
    // own growing end.
    uint64_t count = array->count();
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<YObject> object = array->objectAtIndex(i);
        addObject(object);
    }
}

void YMutableArray::insertObjectAtIndex(YObject* object, uint64_t index) {
    Y_ASSERT(object);
    Y_ASSERT(index <= m_count);
    object->retain();
    uint64_t oldCount = m_count;
    resizeStorage(oldCount + 1);
    // Inserting at 1 in an array of three moves two pointers up one slot, over each other, hence
    // memmove. At index == oldCount nothing moves and the call appends.
    if (index < oldCount)
        std::memmove(m_items + index + 1, m_items + index, (oldCount - index) * sizeof(YObject*));
    m_items[index] = object;
}

void YMutableArray::removeObjectAtIndex(uint64_t index) {
    Y_ASSERT(index < m_count);
    // Taken out before the release, so that whatever the release destroys sees a consistent array.
    YObject* object = m_items[index];
    std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(YObject*));
    resizeStorage(m_count - 1);
    object->release();
}

void YMutableArray::removeObject(YObject* object) {
    // The argument may be held only by this array; keep it alive for the whole scan.
    YSmartPtr<YObject> held(object);
    uint64_t i = 0;
    // After a removal the next object slides into slot i, so i advances only when nothing was
    // removed; otherwise the second of two equal neighbours would be skipped.
    while (i < count()) {
        if (objectAtIndexNoRetain(i)->isEqual(object))
            removeObjectAtIndex(i);
        else
            ++i;
    }
}

void YMutableArray::removeAllObjects() {
    for (uint64_t i = 0; i < m_count; ++i)
        m_items[i]->release();
    resizeStorage(0);
}

void YMutableArray::removeFirstObject() {
    if (m_count == 0)
        return;
    removeObjectAtIndex(0);
}

void YMutableArray::removeLastObject() {
    if (m_count == 0)
        return;
    removeObjectAtIndex(m_count - 1);
}

void YMutableArray::removeObjectsInRange(uint64_t location, uint64_t length) {
    if (length == 0)
        return;
    Y_ASSERT(location <= m_count && length <= m_count - location);
    for (uint64_t i = location; i < location + length; ++i)
        m_items[i]->release();
    // With five objects, location 1 and length 2, the two pointers from slot 3 on move to slot 1
    // and the count becomes 3.
    std::memmove(m_items + location, m_items + location + length,
                 (m_count - location - length) * sizeof(YObject*));
    resizeStorage(m_count - length);
}

void YMutableArray::replaceObjectAtIndex(uint64_t index, YObject* object) {
    Y_ASSERT(object);
    Y_ASSERT(index < m_count);
    // Retained before the old object is released, so replacing an object with itself cannot
    // destroy it.
    object->retain();
    YObject* old = m_items[index];
    m_items[index] = object;
    old->release();
}

void YMutableArray::exchangeObjectAtIndex(uint64_t a, uint64_t b) {
    Y_ASSERT(a < m_count && b < m_count);
    YObject* object = m_items[a];
    m_items[a] = m_items[b];
    m_items[b] = object;
}

namespace {

// The Part's quicksort over items[lo..hi]: Hoare partition around the middle object, recursion on
// the left part, a loop on the right part. Not stable.
template <class Compare>
void quickSort(YObject** items, int64_t lo, int64_t hi, const Compare& compare) {
    // Each round leaves a left part ending at j and a right part starting at i, with i above j.
    // For 3, 1, 2 the pivot is 1: one swap gives 1, 3, 2 with i at 1 and j at 0, and the next
    // round over 1..2 swaps 3 and 2. Indices are signed because j can reach -1.
    for (;;) {
        int64_t i = lo;
        int64_t j = hi;
        YObject* pivot = items[(lo + hi) / 2];
        while (i <= j) {
            // The scans have no index check; they stop at the pivot or at an object already
            // swapped across. compare must therefore answer 0 for an object against itself and
            // order consistently.
            while (compare(items[i], pivot) < 0)
                ++i;
            while (compare(items[j], pivot) > 0)
                --j;
            if (i <= j) {
                YObject* t = items[i];
                items[i] = items[j];
                items[j] = t;
                ++i;
                --j;
            }
        }
        if (lo < j)
            quickSort(items, lo, j, compare);
        if (i >= hi)
            return;
        lo = i;
    }
}

}  // namespace

void YMutableArray::sortUsingFunction(YComparisonFunction function) {
    if (m_count == 0)
        return;
    Y_ASSERT(function);
    quickSort(m_items, 0, static_cast<int64_t>(m_count) - 1,
              [function](YObject* a, YObject* b) { return function(a, b, nullptr); });
}

void YMutableArray::sortUsingSelector(YComparatorSelector* comparator) {
    if (m_count == 0)
        return;
    Y_ASSERT(comparator);
    YSmartPtr<YComparatorSelector> held(comparator);
    quickSort(m_items, 0, static_cast<int64_t>(m_count) - 1,
              [comparator](YObject* a, YObject* b) { return compareWithSelector(comparator, a, b); });
}

void YMutableArray::filterUsingSelector(YTestSelector* selector) {
    YSmartPtr<YTestSelector> held(selector);
    uint64_t i = 0;
    while (i < count()) {
        // An object the selector answers false for is removed, and i stays because the next object
        // has moved into its slot.
        if (selector->perform(objectAtIndex(i)))
            ++i;
        else
            removeObjectAtIndex(i);
    }
}

// Changes only the flag that later resizes pass on; the block is not resized here.
void YMutableArray::setKeepsCapacity(bool keep) {
    if (keep)
        m_flags |= kYGrowthKeepCapacity;
    else
        m_flags &= static_cast<uint8_t>(~kYGrowthKeepCapacity);
}

// ---------------------------------------------------------------------------------------------
// YMutableArrayEnumerator

YSmartPtr<YObject> YMutableArrayEnumerator::nextObject() {
    // The count is read anew on each call, so objects appended during the walk are still visited.
    // The position is not adjusted for removals: once A of A, B, C has been returned, removing A
    // makes the next call answer C.
    if (!m_array || m_index >= m_array->count())
        return nullptr;
    return m_array->objectAtIndex(m_index++);
}
