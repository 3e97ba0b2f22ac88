/*
 * Keeps a text together with attribute runs: m_runs holds ranges sorted by location without
 * overlap, and the dictionary at the same index of m_attributes belongs to that range. Text
 * outside the runs is a gap without attributes. Lookups binary-search the run ends. An edit of the
 * mutable class cuts runs at the edges of its range, removes or changes the whole runs inside,
 * moves later runs if the text length changes, and usually joins equal neighbours at the end. Runs
 * of a mutable string need a mutable dictionary of their own, because attributes are changed in
 * place.
 */
#include "foundation/YAttributedString.h"

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

uint64_t runEnd(const YRange& run) {
    return run.location + run.length;
}

YSmartPtr<YDictionary> copyOfDictionary(YDictionary* dictionary) {
    if (!dictionary)
        return YSmartPtr<YDictionary>(new YDictionary());
    return yQueryPtr<YDictionary>(dictionary->copy().get());
}

YSmartPtr<YMutableDictionary> mutableCopyOfDictionary(YDictionary* dictionary) {
    if (!dictionary)
        return YMutableDictionary::dictionary();
    return yQueryPtr<YMutableDictionary>(dictionary->mutableCopy().get());
}

YSmartPtr<YString> copyOfString(YString* string) {
    if (!string)
        return YString::string();
    return yQueryPtr<YString>(string->copy().get());
}

}  // namespace

// ---- YAttributedString ----

YAttributedString::YAttributedString() : m_attributes(YMutableArray::array()), m_string(YString::string()) {}

YAttributedString::~YAttributedString() {
    yFree(m_runs);
}

YSmartPtr<YAttributedString> YAttributedString::attributedStringWithString(YString* string,
                                                                           YDictionary* attributes) {
    YSmartPtr<YAttributedString> result(new YAttributedString());
    result->m_string = copyOfString(string);
    const uint64_t length = result->m_string->length();
    if (attributes && length > 0)
        result->insertRun(0, YMakeRange(0, length), copyOfDictionary(attributes));
    return result;
}

YSmartPtr<YAttributedString> YAttributedString::attributedStringWithRange(YAttributedString* other,
                                                                          YRange range) {
    YSmartPtr<YAttributedString> result(new YAttributedString());
    if (!other)
        return result;
    const uint64_t length = other->length();
    if (range.location > length)
        range.location = length;
    if (range.length > length - range.location)
        range.length = length - range.location;
    const uint64_t end = runEnd(range);
    result->m_string = other->m_string->substringWithRange(range.location, range.length);
    for (uint64_t i = other->firstRunEndingAfter(range.location); i < other->m_runCount; ++i) {
        const YRange run = other->m_runs[i];
        if (run.location >= end)
            break;
        // The overlapping run is cut to the range and moved to count from its start: run 2:4 seen
        // through range 3:5 spans 3 to 6 and is stored as 0:3.
        const uint64_t from = run.location > range.location ? run.location : range.location;
        const uint64_t to = runEnd(run) < end ? runEnd(run) : end;
        YDictionary* attributes = yQuery<YDictionary>(other->m_attributes->objectAtIndexNoRetain(i));
        result->insertRun(result->m_runCount, YMakeRange(from - range.location, to - from),
                          copyOfDictionary(attributes));
    }
    return result;
}

YSmartPtr<YString> YAttributedString::string() const {
    return m_string;
}

uint64_t YAttributedString::length() const {
    return m_string->length();
}

// Finds the lowest index whose run ends after the position, or m_runCount if there is none; this
// relies on ascending ends. With runs 0:3 and 5:3, position 3 gives index 1, since ends are
// exclusive. The found run may start after the position, so the result also serves as the
// insertion index for a run placed in a gap.
uint64_t YAttributedString::firstRunEndingAfter(uint64_t position) const {
    uint64_t low = 0;
    uint64_t high = m_runCount;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (runEnd(m_runs[middle]) > position)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

uint64_t YAttributedString::runIndexAtPosition(uint64_t position) const {
    const uint64_t i = firstRunEndingAfter(position);
    // In a gap the search yields the following run, so its start must be checked as well.
    if (i < m_runCount && m_runs[i].location <= position)
        return i;
    return kYNotFound;
}

YSmartPtr<YDictionary> YAttributedString::attributesAtPosition(uint64_t position,
                                                               YRange* effectiveRange) const {
    const uint64_t i = runIndexAtPosition(position);
    if (i == kYNotFound)
        return nullptr;
    if (effectiveRange)
        *effectiveRange = m_runs[i];
    return m_attributes->objectAtIndexAs<YDictionary>(i);
}

YSmartPtr<YEnumerator> YAttributedString::attributeEnumerator() {
    return YSmartPtr<YEnumerator>(new YAttributedStringEnumerator(this));
}

// Stores the dictionary as it is, so callers pass a copy that no other run uses. The index must be
// at most m_runCount and keep the order by location; nothing here checks this.
void YAttributedString::insertRun(uint64_t at, YRange run, YDictionary* attributes) {
    const uint64_t oldCount = m_runCount;
    yResizeGrowable(m_runs, m_runCapacity, oldCount + 1, m_runFlags);
    std::memmove(m_runs + at + 1, m_runs + at, (oldCount - at) * sizeof(YRange));
    m_runs[at] = run;
    m_runCount = oldCount + 1;
    m_attributes->insertObjectAtIndex(attributes, at);
}

void YAttributedString::removeRuns(uint64_t at, uint64_t count) {
    if (count == 0)
        return;
    // The tail moves down before the storage shrinks, while its old slots still exist.
    std::memmove(m_runs + at, m_runs + at + count, (m_runCount - at - count) * sizeof(YRange));
    m_runCount -= count;
    yResizeGrowable(m_runs, m_runCapacity, m_runCount, m_runFlags);
    m_attributes->removeObjectsInRange(at, count);
}

YDictionary* YAttributedString::runAttributesOf(const YAttributedString* string, uint64_t i) {
    return yQuery<YDictionary>(string->m_attributes->objectAtIndexNoRetain(i));
}

// Drops its own runs first, so other must be a different object; otherwise nothing would be left
// to copy. Mutable strings ask for mutable dictionaries, because the in-place edits skip a
// dictionary that is not a YMutableDictionary.
void YAttributedString::takeRunsFrom(YAttributedString* other, bool mutableDictionaries) {
    removeRuns(0, m_runCount);
    for (uint64_t i = 0; i < other->m_runCount; ++i) {
        YDictionary* attributes = yQuery<YDictionary>(other->m_attributes->objectAtIndexNoRetain(i));
        if (mutableDictionaries)
            insertRun(i, other->m_runs[i], mutableCopyOfDictionary(attributes));
        else
            insertRun(i, other->m_runs[i], copyOfDictionary(attributes));
    }
}

// The division into runs counts too: one run 0:4 differs from runs 0:2 and 2:2 with the same
// attributes.
bool YAttributedString::isEqual(YObject* other) {
    YAttributedString* string = yQuery<YAttributedString>(other);
    if (!string)
        return false;
    if (!YString::isEqualStrings(m_string, string->m_string))
        return false;
    if (!m_attributes->isEqual(string->m_attributes))
        return false;
    if (m_runCount != string->m_runCount)
        return false;
    for (uint64_t i = 0; i < m_runCount; ++i) {
        if (m_runs[i].location != string->m_runs[i].location || m_runs[i].length != string->m_runs[i].length)
            return false;
    }
    return true;
}

// The ranges are left out, so strings that differ only in run positions share a hash.
uint64_t YAttributedString::hash() {
    return m_string->hash() ^ m_attributes->hash();
}

// Gaps appear as plain text and runs inside tags, followed by the list of ranges. Text abcd with
// run 1:2 gives a plain, bc tagged, d plain, then [1:2 ].
YSmartPtr<YString> YAttributedString::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    uint64_t position = 0;
    for (uint64_t i = 0; i < m_runCount; ++i) {
        const YRange run = m_runs[i];
        if (run.location > position)
            text->appendSubstring(m_string, position, run.location - position);
        text->appendUTF8Format("<r %llu:%llu", static_cast<unsigned long long>(run.location),
                               static_cast<unsigned long long>(run.length));
        if (YDictionary* attributes = yQuery<YDictionary>(m_attributes->objectAtIndexNoRetain(i))) {
            YDictionaryIterator it(attributes, kYDictionaryIterateKeys);
            YSmartPtr<YObject> value;
            while (YSmartPtr<YObject> key = it.nextKey(value))
                text->appendUTF8Format("%N:%N", key.get(), value.get());
        }
        YSmartPtr<YString> runText = m_string->substringWithRange(run.location, run.length);
        text->appendUTF8Format(">%N</r>", runText.get());
        position = runEnd(run);
    }
    const uint64_t length = m_string->length();
    if (length > position)
        text->appendSubstring(m_string, position, length - position);
    text->appendUTF8("[");
    for (uint64_t i = 0; i < m_runCount; ++i)
        text->appendUTF8Format("%llu:%llu ", static_cast<unsigned long long>(m_runs[i].location),
                               static_cast<unsigned long long>(m_runs[i].length));
    text->appendUTF8("]");
    return text;
}

YSmartPtr<YObject> YAttributedString::copy() {
    YSmartPtr<YAttributedString> result(new YAttributedString());
    // A mutable original keeps changing its text, so the copy takes a text of its own.
    result->m_string = yQuery<YMutableAttributedString>(this) ? copyOfString(m_string) : m_string;
    result->takeRunsFrom(this, false);
    return result;
}

YSmartPtr<YObject> YAttributedString::mutableCopy() {
    YSmartPtr<YMutableAttributedString> result = YMutableAttributedString::attributedString();
    result->setAttributedString(this);
    return result;
}

// ---- YMutableAttributedString ----

YMutableAttributedString::YMutableAttributedString() : m_mutableString(YMutableString::string()) {
    // Both members refer to one string object, so the inherited readers see each edit. Replacing
    // either pointer alone would separate them; edits therefore change the content of the string
    // instead.
    m_string = m_mutableString;
}

YSmartPtr<YMutableAttributedString> YMutableAttributedString::attributedString() {
    return YSmartPtr<YMutableAttributedString>(new YMutableAttributedString());
}

YSmartPtr<YMutableAttributedString> YMutableAttributedString::attributedStringWithString(
    YString* string,
    YDictionary* attributes) {
    YSmartPtr<YMutableAttributedString> result(new YMutableAttributedString());
    result->m_mutableString->setString(string);
    const uint64_t length = result->m_mutableString->length();
    if (attributes && length > 0)
        result->insertRun(0, YMakeRange(0, length), mutableCopyOfDictionary(attributes));
    return result;
}

// With length 10, range 8:5 becomes 8:2 and 12:3 becomes 10:0. Comparing with the remaining length
// avoids the sum of location and length, which could overflow.
YRange YMutableAttributedString::clippedRange(YRange range) const {
    const uint64_t length = m_mutableString->length();
    if (range.location > length)
        range.location = length;
    if (range.length > length - range.location)
        range.length = length - range.location;
    return range;
}

// Makes sure no run crosses the position: run 2:6 split at 5 becomes 2:3 and 5:3. A position in a
// gap or on a run's edge changes nothing.
void YMutableAttributedString::splitAt(uint64_t position) {
    const uint64_t i = firstRunEndingAfter(position);
    if (i >= m_runCount || m_runs[i].location >= position)
        return;
    const YRange run = m_runs[i];
    m_runs[i].length = position - run.location;
    // The second half gets a dictionary of its own, so that changing one half leaves the other.
    YDictionary* attributes = yQuery<YDictionary>(m_attributes->objectAtIndexNoRetain(i));
    insertRun(i + 1, YMakeRange(position, runEnd(run) - position), mutableCopyOfDictionary(attributes));
}

// Expects splitAt at this position beforehand; a run crossing it would stay in place while part of
// its text moved. A negative delta works through unsigned wraparound: start 8 with delta -2
// becomes 6.
void YMutableAttributedString::shiftRuns(uint64_t position, int64_t delta) {
    for (uint64_t i = 0; i < m_runCount; ++i) {
        if (m_runs[i].location >= position)
            m_runs[i].location += static_cast<uint64_t>(delta);
    }
}

// Yields the half-open index span of the runs that touch the range. Once both edges are split
// these runs lie wholly inside, so callers can change or remove them entirely.
void YMutableAttributedString::runsInRange(YRange range, uint64_t* first, uint64_t* end) const {
    uint64_t i = firstRunEndingAfter(range.location);
    uint64_t j = i;
    while (j < m_runCount && m_runs[j].location < runEnd(range))
        ++j;
    *first = i;
    *end = j;
}

// Covers the gaps in the range with runs holding empty dictionaries, so that a later loop over
// runs reaches all its characters. Range 0:10 with one run 3:2 gains 0:3 and 5:5.
void YMutableAttributedString::fillGaps(YRange range) {
    uint64_t position = range.location;
    const uint64_t end = runEnd(range);
    uint64_t i = firstRunEndingAfter(position);
    while (position < end) {
        if (i < m_runCount && m_runs[i].location < end) {
            if (m_runs[i].location > position) {
                insertRun(i, YMakeRange(position, m_runs[i].location - position),
                          YMutableDictionary::dictionary());
                ++i;
            }
            position = runEnd(m_runs[i]);
            ++i;
        } else {
            insertRun(i, YMakeRange(position, end - position), YMutableDictionary::dictionary());
            position = end;
        }
    }
}

// Leaves a hole at the same positions; moving later runs is up to the caller if the text changes.
// The start is split even for length 0, because an insertion there needs the run cut before
// shiftRuns.
void YMutableAttributedString::deleteRuns(YRange range) {
    splitAt(range.location);
    if (range.length == 0)
        return;
    splitAt(runEnd(range));
    uint64_t first;
    uint64_t end;
    runsInRange(range, &first, &end);
    removeRuns(first, end - first);
}

void YMutableAttributedString::dropEmpty() {
    // Walking backwards keeps the indexes still to be visited valid after a removal.
    for (uint64_t i = m_runCount; i > 0; --i) {
        YDictionary* attributes = yQuery<YDictionary>(m_attributes->objectAtIndexNoRetain(i - 1));
        if (!attributes || attributes->count() == 0)
            removeRuns(i - 1, 1);
    }
}

// Joins runs that touch and have equal dictionaries; a gap between them prevents it. The index
// stays put after a join, so chains collapse: equal runs 0:2, 2:3 and 5:1 become 0:5 and then 0:6.
void YMutableAttributedString::merge() {
    uint64_t i = 0;
    while (i + 1 < m_runCount) {
        YObject* a = m_attributes->objectAtIndexNoRetain(i);
        YObject* b = m_attributes->objectAtIndexNoRetain(i + 1);
        if (runEnd(m_runs[i]) == m_runs[i + 1].location && YObject::isEqualObjects(a, b)) {
            m_runs[i].length += m_runs[i + 1].length;
            removeRuns(i + 1, 1);
        } else {
            ++i;
        }
    }
}

// Expects the target positions to be free of runs, with later runs already shifted. Run 1:2 at
// offset 4 lands at 5:2.
void YMutableAttributedString::insertRunsOf(YAttributedString* other, uint64_t offset) {
    for (uint64_t k = 0; k < other->runCount(); ++k) {
        const YRange run = other->runAtIndex(k);
        const YRange moved = YMakeRange(run.location + offset, run.length);
        YDictionary* attributes = runAttributesOf(other, k);
        insertRun(firstRunEndingAfter(moved.location), moved, mutableCopyOfDictionary(attributes));
    }
}

// New text takes no attributes from its surroundings but gets a run with an empty dictionary.
// Replacing 2:2 by three characters in a single run 0:6 leaves 0:2 and 4:2, shifts the latter to
// 5:2 and adds 2:3.
void YMutableAttributedString::replaceCharactersInRange(YRange range, YString* string) {
    range = clippedRange(range);
    const uint64_t newLength = string ? string->length() : 0;
    deleteRuns(range);
    shiftRuns(range.location, static_cast<int64_t>(newLength - range.length));
    m_mutableString->replaceCharactersInRange(range.location, range.length, string);
    if (newLength > 0)
        insertRun(firstRunEndingAfter(range.location), YMakeRange(range.location, newLength),
                  YMutableDictionary::dictionary());
}

// Former attributes in the range are discarded, not combined with the new ones; null leaves a gap
// there.
void YMutableAttributedString::setAttributesInRange(YDictionary* attributes, YRange range) {
    range = clippedRange(range);
    if (range.length == 0)
        return;
    deleteRuns(range);
    dropEmpty();
    if (attributes)
        insertRun(firstRunEndingAfter(range.location), range, mutableCopyOfDictionary(attributes));
    merge();
}

// Existing attributes stay beside the new ones. In a text of six characters, run 0:4 with key k,
// given key j over 2:4, becomes 0:2 with k, 2:2 with both and 4:2 with j alone.
void YMutableAttributedString::addAttributesInRange(YDictionary* attributes, YRange range) {
    range = clippedRange(range);
    if (range.length == 0 || !attributes)
        return;
    splitAt(range.location);
    splitAt(runEnd(range));
    fillGaps(range);
    uint64_t first;
    uint64_t end;
    // Looked up only after fillGaps, whose insertions change the run indexes.
    runsInRange(range, &first, &end);
    for (uint64_t i = first; i < end; ++i) {
        if (YMutableDictionary* target = yQuery<YMutableDictionary>(m_attributes->objectAtIndexNoRetain(i)))
            target->addEntriesFromDictionary(attributes);
    }
    merge();
}

void YMutableAttributedString::addAttributeInRange(YObject* key, YObject* value, YRange range) {
    if (!key)
        return;
    YSmartPtr<YMutableDictionary> entry = YMutableDictionary::dictionaryWithObjectForKey(value, key);
    addAttributesInRange(entry, range);
}

// A run that loses its last attribute turns back into a gap through dropEmpty, which also takes
// away the empty runs fillGaps added.
void YMutableAttributedString::removeAttributeInRange(YObject* key, YRange range) {
    range = clippedRange(range);
    if (range.length == 0 || !key)
        return;
    splitAt(range.location);
    splitAt(runEnd(range));
    fillGaps(range);
    uint64_t first;
    uint64_t end;
    runsInRange(range, &first, &end);
    for (uint64_t i = first; i < end; ++i) {
        if (YMutableDictionary* target = yQuery<YMutableDictionary>(m_attributes->objectAtIndexNoRetain(i)))
            target->removeObjectForKey(key);
    }
    dropEmpty();
    merge();
}

void YMutableAttributedString::insertAttributedString(YAttributedString* other, uint64_t position) {
    if (!other)
        return;
    // Inserting a string into itself works from a snapshot.
    YSmartPtr<YObject> snapshot;
    if (other == this) {
        // insertRunsOf reads the run count at each step, so without the copy it would visit runs
        // it had just added.
        snapshot = copy();
        other = yQuery<YAttributedString>(snapshot.get());
    }
    const uint64_t length = m_mutableString->length();
    if (position > length)
        position = length;
    YSmartPtr<YString> text = other->string();
    // The run is cut first so that its rear part moves with the text: inserting three characters
    // at 2 into run 0:4 gives 0:2 and 5:2, and the runs of the inserted text go between them.
    splitAt(position);
    shiftRuns(position, static_cast<int64_t>(text->length()));
    m_mutableString->insertString(text, position);
    insertRunsOf(other, position);
    merge();
}

void YMutableAttributedString::appendAttributedString(YAttributedString* other) {
    insertAttributedString(other, m_mutableString->length());
}

// Null changes nothing here, while the plain-string variant treats it as a text of length 0. The
// new text brings its own attributes, and its gaps stay gaps.
void YMutableAttributedString::replaceCharactersInRangeWithAttributedString(YRange range,
                                                                            YAttributedString* other) {
    if (!other)
        return;
    YSmartPtr<YObject> snapshot;
    if (other == this) {
        snapshot = copy();
        other = yQuery<YAttributedString>(snapshot.get());
    }
    range = clippedRange(range);
    YSmartPtr<YString> text = other->string();
    deleteRuns(range);
    shiftRuns(range.location, static_cast<int64_t>(text->length() - range.length));
    m_mutableString->replaceCharactersInRange(range.location, range.length, text);
    insertRunsOf(other, range.location);
    merge();
}

void YMutableAttributedString::setAttributedString(YAttributedString* other) {
    if (!other || other == this)
        return;
    m_mutableString->setString(other->string());
    takeRunsFrom(other, true);
}

// ---- YAttributedStringEnumerator ----

YAttributedStringEnumerator::YAttributedStringEnumerator(YAttributedString* string)
    : m_string(string), m_attributes(string ? string->m_attributes : nullptr) {}

// Walks the run dictionaries in order and reports neither gaps nor ranges. It asks the string's
// own array for its count at each step, so runs added or removed meanwhile affect what follows. A
// null string ends at once.
YSmartPtr<YObject> YAttributedStringEnumerator::nextObject() {
    if (!m_attributes || m_index >= m_attributes->count())
        return nullptr;
    return m_attributes->objectAtIndex(m_index++);
}
