/*
 * Keeps a set of 64-bit indexes as a sorted array of ranges and answers queries by searching or
 * walking it. Two binary searches locate positions, one by range end and one by range start, and
 * most queries and edits build on them. Edits change the array through insertRange and
 * removeRanges, which shift records and leave the storage to resize. Additions and removals clip
 * their range first, and mergeFrom then joins ranges that have come to touch. The searches and the
 * equality test depend on the array being sorted, with gaps between ranges, whenever they run.
 */
#include "foundation/YIndexSet.h"

#include <cstring>

#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// An exclusive end must itself fit in 64 bits, so UINT64_MAX can bound a range but cannot be an
// index in one.
constexpr uint64_t kLargestEnd = UINT64_MAX;

// One past the last index. The sum can wrap unless the range was clipped or comes from a set's
// array.
uint64_t rangeEnd(const YRange& range) {
    return range.location + range.length;
}

// The range cut so that its end stays representable.
YRange clipped(YRange range) {
    // Comparing by subtraction avoids overflowing location + length. With location UINT64_MAX - 2
    // and length 10 the length becomes 2; with location UINT64_MAX it becomes 0, so callers test
    // for an empty range after clipping.
    if (range.length > kLargestEnd - range.location)
        range.length = kLargestEnd - range.location;
    return range;
}

}  // namespace

// ---- YIndexSet ----

YIndexSet::YIndexSet(YRange range) {
    range = clipped(range);
    if (range.length > 0)
        insertRange(0, range);
}

YIndexSet::YIndexSet(YIndexSet* other) {
    // A null or empty source leaves the member defaults: no array and no capacity.
    if (!other || other->m_count == 0)
        return;
    resize(other->m_count);
    std::memcpy(m_ranges, other->m_ranges, other->m_count * sizeof(YRange));
}

YIndexSet::~YIndexSet() {
    yFree(m_ranges);
}

YSmartPtr<YIndexSet> YIndexSet::indexSet() {
    return YSmartPtr<YIndexSet>(new YIndexSet());
}

YSmartPtr<YIndexSet> YIndexSet::indexSetWithIndex(uint64_t index) {
    return YSmartPtr<YIndexSet>(new YIndexSet(YMakeRange(index, 1)));
}

YSmartPtr<YIndexSet> YIndexSet::indexSetWithIndexesInRange(YRange range) {
    return YSmartPtr<YIndexSet>(new YIndexSet(range));
}

YSmartPtr<YIndexSet> YIndexSet::indexSetWithIndexSet(YIndexSet* other) {
    return YSmartPtr<YIndexSet>(new YIndexSet(other));
}

// The array can move here, so references into m_ranges must not be used after a call. Records
// added at the end have no meaning until the caller writes them.
void YIndexSet::resize(uint64_t count) {
    yResizeGrowable(m_ranges, m_capacity, count, m_flags);
    m_count = count;
}

// Requires at <= m_count. It neither merges nor checks the order: the caller picks a position that
// keeps the array sorted.
void YIndexSet::insertRange(uint64_t at, YRange range) {
    const uint64_t oldCount = m_count;
    resize(oldCount + 1);
    // Uses oldCount because resize has already raised m_count: inserting at 1 among 3 records
    // moves 2 of them up.
    std::memmove(m_ranges + at + 1, m_ranges + at, (oldCount - at) * sizeof(YRange));
    m_ranges[at] = range;
}

void YIndexSet::removeRanges(uint64_t at, uint64_t count) {
    if (count == 0)
        return;
    // The tail moves down before resize, which may give up the storage it lies in.
    std::memmove(m_ranges + at, m_ranges + at + count, (m_count - at - count) * sizeof(YRange));
    resize(m_count - count);
}

// Works because ends rise along with starts. With ranges 2 to 4 and 8 to 9, index 4 answers 0,
// index 5 answers 1 although it lies in the gap, and index 10 answers 2, which is m_count.
uint64_t YIndexSet::firstRangeEndingAfter(uint64_t index) const {
    uint64_t low = 0;
    uint64_t high = m_count;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (rangeEnd(m_ranges[middle]) > index)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

namespace {

// The number of ranges that begin at or before index (so the last of them is that minus 1).
uint64_t rangesStartingAtOrBefore(const YRange* ranges, uint64_t count, uint64_t index) {
    // With ranges starting at 2 and 8, index 1 gives 0, index 2 gives 1 and index 9 gives 2. An
    // empty array gives 0 without being read.
    uint64_t low = 0;
    uint64_t high = count;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (ranges[middle].location <= index)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace

bool YIndexSet::isEqualToIndexSet(YIndexSet* other) {
    // Since ranges never touch, a given set of indexes has just one possible list of ranges, so
    // comparing records compares the sets.
    if (!other || other->m_count != m_count)
        return false;
    for (uint64_t i = 0; i < m_count; ++i) {
        if (other->m_ranges[i].location != m_ranges[i].location ||
            other->m_ranges[i].length != m_ranges[i].length)
            return false;
    }
    return true;
}

// Cannot overflow: disjoint ranges ending at 2^64 - 1 at the latest hold at most that many
// indexes.
uint64_t YIndexSet::count() {
    uint64_t total = 0;
    for (uint64_t i = 0; i < m_count; ++i)
        total += m_ranges[i].length;
    return total;
}

uint64_t YIndexSet::firstIndex() {
    return m_count == 0 ? kYNotFound : m_ranges[0].location;
}

uint64_t YIndexSet::lastIndex() {
    return m_count == 0 ? kYNotFound : rangeEnd(m_ranges[m_count - 1]) - 1;
}

uint64_t YIndexSet::getIndexes(uint64_t* buffer, uint64_t maxCount, YRange* inOutRange) {
    // This early return leaves inOutRange as it was.
    if (maxCount == 0 || !buffer)
        return 0;
    uint64_t from = 0;
    uint64_t limit = kLargestEnd;
    if (inOutRange) {
        const YRange range = clipped(*inOutRange);
        from = range.location;
        limit = rangeEnd(range);
    }
    uint64_t copied = 0;
    uint64_t last = 0;
    for (uint64_t i = firstRangeEndingAfter(from); i < m_count && copied < maxCount; ++i) {
        const YRange& range = m_ranges[i];
        if (range.location >= limit)
            break;
        // Cuts the stored range to the requested window. With indexes 2 to 4 and 10, a request for
        // 3 to 12 with room for two copies 3 and 4, and inOutRange becomes location 5, length 8,
        // ready for the next call.
        uint64_t index = range.location > from ? range.location : from;
        const uint64_t end = rangeEnd(range) < limit ? rangeEnd(range) : limit;
        for (; index < end && copied < maxCount; ++index) {
            buffer[copied++] = index;
            last = index;
        }
    }
    if (inOutRange) {
        // What is left of the range: after the last index copied when the buffer filled, else none.
        const uint64_t next = copied == maxCount ? last + 1 : limit;
        *inOutRange = YMakeRange(next, limit - next);
    }
    return copied;
}

bool YIndexSet::containsIndexesInRange(YRange range) {
    range = clipped(range);
    if (range.length == 0)
        return false;
    const uint64_t k = rangesStartingAtOrBefore(m_ranges, m_count, range.location);
    if (k == 0)
        return false;
    // Ranges never touch, so the range beginning at or before the location must hold it all.
    return rangeEnd(m_ranges[k - 1]) >= rangeEnd(range);
}

bool YIndexSet::containsIndexes(YIndexSet* other) {
    if (!other)
        return true;
    for (uint64_t i = 0; i < other->m_count; ++i) {
        if (!containsIndexesInRange(other->m_ranges[i]))
            return false;
    }
    return true;
}

bool YIndexSet::containsIndex(uint64_t index) {
    return containsIndexesInRange(YMakeRange(index, 1));
}

uint64_t YIndexSet::indexGreaterThanIndex(uint64_t index) {
    // Nothing lies above the largest index, and the test also keeps index + 1 from wrapping to 0.
    if (index >= kLargestEnd - 1)
        return kYNotFound;
    return indexGreaterThanOrEqualToIndex(index + 1);
}

uint64_t YIndexSet::indexGreaterThanOrEqualToIndex(uint64_t index) {
    const uint64_t i = firstRangeEndingAfter(index);
    if (i >= m_count)
        return kYNotFound;
    // Either index lies inside the range found, or it falls in the gap before it and the range's
    // first index is the nearest.
    return m_ranges[i].location > index ? m_ranges[i].location : index;
}

uint64_t YIndexSet::indexLessThanIndex(uint64_t index) {
    if (index == 0)
        return kYNotFound;
    return indexLessThanOrEqualToIndex(index - 1);
}

uint64_t YIndexSet::indexLessThanOrEqualToIndex(uint64_t index) {
    const uint64_t k = rangesStartingAtOrBefore(m_ranges, m_count, index);
    if (k == 0)
        return kYNotFound;
    // With a range of 2 to 4, index 3 answers 3 and index 7 answers 4.
    const uint64_t last = rangeEnd(m_ranges[k - 1]) - 1;
    return last < index ? last : index;
}

bool YIndexSet::intersectsIndexesInRange(YRange range) {
    range = clipped(range);
    if (range.length == 0)
        return false;
    // One candidate is enough: earlier ranges end too soon, and later ones start further up.
    const uint64_t i = firstRangeEndingAfter(range.location);
    return i < m_count && m_ranges[i].location < rangeEnd(range);
}

YSmartPtr<YString> YIndexSet::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("[number of indexes: %llu (in %llu ranges), indexes: ([",
                           static_cast<unsigned long long>(count()),
                           static_cast<unsigned long long>(m_count));
    uint64_t listed = 0;
    for (uint64_t i = 0; i < m_count && listed <= kYIndexSetDescriptionLimit; ++i) {
        for (uint64_t index = m_ranges[i].location; index < rangeEnd(m_ranges[i]); ++index) {
            if (listed == kYIndexSetDescriptionLimit) {
                text->appendUTF8(", ...");
                // The break leaves just the inner loop; pushing listed past the limit ends the
                // outer one. A set of exactly 1000 indexes gets no ellipsis.
                ++listed;
                break;
            }
            text->appendUTF8Format(listed == 0 ? "%llu" : ", %llu", static_cast<unsigned long long>(index));
            ++listed;
        }
    }
    text->appendUTF8("])");
    return text;
}

// ---- YMutableIndexSet ----

YSmartPtr<YMutableIndexSet> YMutableIndexSet::indexSet() {
    return YSmartPtr<YMutableIndexSet>(new YMutableIndexSet());
}

YSmartPtr<YMutableIndexSet> YMutableIndexSet::indexSetWithIndex(uint64_t index) {
    return YSmartPtr<YMutableIndexSet>(new YMutableIndexSet(YMakeRange(index, 1)));
}

YSmartPtr<YMutableIndexSet> YMutableIndexSet::indexSetWithIndexesInRange(YRange range) {
    return YSmartPtr<YMutableIndexSet>(new YMutableIndexSet(range));
}

YSmartPtr<YMutableIndexSet> YMutableIndexSet::indexSetWithIndexSet(YIndexSet* other) {
    return YSmartPtr<YMutableIndexSet>(new YMutableIndexSet(other));
}

// Ranges 0 to 4, 5 to 6 and 9 merged from 0 give end 7, so the first becomes 0 to 6, one record is
// removed and 9 stays apart.
void YMutableIndexSet::mergeFrom(uint64_t i) {
    if (i >= m_count)
        return;
    uint64_t end = rangeEnd(m_ranges[i]);
    uint64_t j = i + 1;
    while (j < m_count && m_ranges[j].location <= end) {
        // A later range may lie wholly inside the widened one, so the end must only move up.
        if (rangeEnd(m_ranges[j]) > end)
            end = rangeEnd(m_ranges[j]);
        ++j;
    }
    m_ranges[i].length = end - m_ranges[i].location;
    removeRanges(i + 1, j - i - 1);
}

void YMutableIndexSet::addIndexesInRange(YRange range) {
    range = clipped(range);
    if (range.length == 0)
        return;
    const uint64_t k = rangesStartingAtOrBefore(m_ranges, m_count, range.location);
    uint64_t at;
    if (k == 0) {
        at = 0;
        insertRange(0, range);
    } else {
        YRange& before = m_ranges[k - 1];
        if (rangeEnd(before) >= rangeEnd(range))
            return;
        // Equality counts as touching: with 2 to 4 stored, adding 5 to 8 widens that record to 2
        // to 8 instead of inserting one.
        if (rangeEnd(before) >= range.location) {
            before.length = rangeEnd(range) - before.location;
            at = k - 1;
        } else {
            at = k;
            insertRange(k, range);
        }
    }
    // The new or widened range may now reach the ranges after it.
    mergeFrom(at);
}

void YMutableIndexSet::addIndexes(YIndexSet* other) {
    // Adding a set to itself changes nothing, so the array is not walked while being edited.
    if (!other || other == this)
        return;
    for (uint64_t i = 0; i < other->rangeCount(); ++i)
        addIndexesInRange(other->rangeAtIndex(i));
}

void YMutableIndexSet::addIndex(uint64_t index) {
    addIndexesInRange(YMakeRange(index, 1));
}

void YMutableIndexSet::removeAllIndexes() {
    resize(0);
}

void YMutableIndexSet::removeIndexesInRange(YRange range) {
    range = clipped(range);
    if (range.length == 0)
        return;
    const uint64_t from = range.location;
    const uint64_t to = rangeEnd(range);
    uint64_t i = firstRangeEndingAfter(from);
    if (i >= m_count || m_ranges[i].location >= to)
        return;

    YRange& first = m_ranges[i];
    if (first.location < from) {
        // The old end is saved before the cut, because a split needs it. Removing 3 to 4 from 0 to
        // 9 leaves 0 to 2 and 5 to 9.
        const uint64_t firstEnd = rangeEnd(first);
        first.length = from - first.location;
        if (firstEnd > to) {
            // The removed stretch lies inside one range: split it.
            insertRange(i + 1, YMakeRange(to, firstEnd - to));
            return;
        }
        ++i;
    }
    // Ranges from i on begin at or after `from`: drop those that end by `to`, trim the next.
    uint64_t j = i;
    // Removing 2 to 9 from 0 to 3, 6 to 7 and 9 to 11 has already cut the first to 0 to 1; this
    // loop passes 6 to 7, and the last is trimmed to 10 to 11.
    while (j < m_count && m_ranges[j].location < to && rangeEnd(m_ranges[j]) <= to)
        ++j;
    if (j < m_count && m_ranges[j].location < to) {
        const uint64_t end = rangeEnd(m_ranges[j]);
        m_ranges[j] = YMakeRange(to, end - to);
    }
    removeRanges(i, j - i);
}

void YMutableIndexSet::removeIndexes(YIndexSet* other) {
    if (!other)
        return;
    // The loop below would walk an array that shrinks under it.
    if (other == this) {
        removeAllIndexes();
        return;
    }
    for (uint64_t i = 0; i < other->rangeCount(); ++i)
        removeIndexesInRange(other->rangeAtIndex(i));
}

void YMutableIndexSet::removeIndex(uint64_t index) {
    removeIndexesInRange(YMakeRange(index, 1));
}

void YMutableIndexSet::shiftIndexesStartingAtIndex(uint64_t start, int64_t delta) {
    if (delta == 0 || m_count == 0)
        return;
    if (delta > 0) {
        const uint64_t distance = static_cast<uint64_t>(delta);
        uint64_t i = firstRangeEndingAfter(start);
        // Only the part from start on may move, so a range that straddles start is split there
        // first.
        if (i < m_count && m_ranges[i].location < start) {
            const uint64_t end = rangeEnd(m_ranges[i]);
            m_ranges[i].length = start - m_ranges[i].location;
            insertRange(i + 1, YMakeRange(start, end - start));
            ++i;
        }
        for (uint64_t j = i; j < m_count; ++j) {
            YRange& range = m_ranges[j];
            // Written as a subtraction so that location + distance is never computed when it would
            // reach the limit or wrap.
            if (range.location >= kLargestEnd - distance) {
                // This range and every later one would pass the largest index.
                removeRanges(j, m_count - j);
                break;
            }
            range.location += distance;
            if (range.length > kLargestEnd - range.location)
                range.length = kLargestEnd - range.location;
        }
        return;
    }

    // Negating after adding 1 keeps the smallest int64_t from overflowing.
    const uint64_t distance = static_cast<uint64_t>(-(delta + 1)) + 1;
    // The stretch given up, and what would fall below 0.
    const uint64_t low = start >= distance ? start - distance : 0;
    const uint64_t high = start > distance ? start : distance;
    // Start 5 with delta -3 clears 2 to 4. Start 2 with delta -5 clears 0 to 4, as indexes 2 to 4
    // would fall below 0.
    removeIndexesInRange(YMakeRange(low, high - low));
    // No range straddles start any more.
    const uint64_t k = rangesStartingAtOrBefore(m_ranges, m_count, start == 0 ? 0 : start - 1);
    const uint64_t firstMoved = (k > 0 && m_ranges[k - 1].location < start) ? k : 0;
    // Subtracting distance cannot wrap, since no index below it is left.
    for (uint64_t j = firstMoved; j < m_count; ++j) {
        if (m_ranges[j].location >= start)
            m_ranges[j].location -= distance;
    }
    // Only the seam can touch, as moved ranges keep their gaps. With 0 to 1 staying and 5 to 7
    // moved to 2 to 4, the two join as 0 to 4.
    if (firstMoved > 0)
        mergeFrom(firstMoved - 1);
}
