/*
 * Implements retained key-to-value maps over a chained hash table: entries are allocated and freed
 * here, while the table does the searching and linking. Additions, whether from constructors,
 * setters or copying, pass through storeObject, and entries leave through disposeEntry, so the
 * reference counts are balanced between those two. Reads use findEntry for one key or a cursor for
 * a walk in iteration order. Iterators hold the dictionary itself and not a snapshot of it, so its
 * entries must stay unchanged until the walk ends.
 */
#include "foundation/YDictionary.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/YArray.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

// Entries of the first five in iteration order enter a dictionary's hash.
constexpr int kHashedEntries = 5;

uint64_t hashOf(YObject* object) {
    return object ? object->hash() : 0;
}

}  // namespace

YDictionary::YDictionary() = default;

YDictionary::YDictionary(YObject* object, YObject* key) {
    storeObject(object, key);
}

YDictionary::YDictionary(YDictionary* other) {
    storeEntriesFrom(other);
}

YDictionary::YDictionary(YObject* const* keys, YObject* const* values, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        storeObject(values[i], keys[i]);
}

YDictionary::YDictionary(YArray* values, YArray* keys) {
    if (!values || !keys)
        return;
    // Indexes are not checked by arrays: stop at the shorter one.
    uint64_t count = std::min(keys->count(), values->count());
    for (uint64_t i = 0; i < count; ++i)
        storeObject(values->objectAtIndexNoRetain(i), keys->objectAtIndexNoRetain(i));
}

YDictionary::~YDictionary() {
    m_table.disposeAll(disposeEntry);
}

YSmartPtr<YDictionary> YDictionary::dictionaryWithObjectForKey(YObject* object, YObject* key) {
    return YSmartPtr<YDictionary>(new YDictionary(object, key));
}

YSmartPtr<YDictionary> YDictionary::dictionaryWithObjectsForKeys(YArray* values, YArray* keys) {
    return YSmartPtr<YDictionary>(new YDictionary(values, keys));
}

// Gives up the two references storeObject took, then frees the entry. The downcast holds because
// storeObject creates every entry as an Entry, and the key needs no null test because null keys
// are turned away there.
void YDictionary::disposeEntry(YHashEntry* entry) {
    auto* e = static_cast<Entry*>(entry);
    if (e->value)
        e->value->release();
    e->key->release();
    yFree(e);
}

// The pointer is borrowed: it is valid until the entry is removed, and nothing is retained for the
// caller. An entry whose value is null is still found.
YDictionary::Entry* YDictionary::findEntry(YObject* key) const {
    if (!key)
        return nullptr;
    return static_cast<Entry*>(m_table.find(key, key->hash()));
}

void YDictionary::storeObject(YObject* object, YObject* key) {
    if (!key)
        return;
    // Taken once, used for the search and kept in the entry. A key whose hash changes while it is
    // stored may no longer be found, since later searches use the new hash.
    uint64_t hash = key->hash();
    if (auto* e = static_cast<Entry*>(m_table.find(key, hash))) {
        // Retain first: the new value may be the old one, or be held only by it.
        if (object)
            object->retain();
        YObject* old = e->value;
        e->value = object;
        // Released only once the entry points at the new value: this may destroy the old object,
        // and code run by its destructor would otherwise find a dangling value here.
        if (old)
            old->release();
        return;
    }
    auto* e = static_cast<Entry*>(yMalloc(sizeof(Entry)));
    if (!e)
        std::abort();
    // The memory is raw and no constructor runs, so each field must be set by hand before the
    // table sees the entry.
    e->next = nullptr;
    e->hash = hash;
    e->key = key;
    e->value = object;
    key->retain();
    if (object)
        object->retain();
    m_table.insert(e);
}

void YDictionary::removeKey(YObject* key) {
    if (!key)
        return;
    if (YHashEntry* e = m_table.unlink(key, key->hash()))
        disposeEntry(e);
}

void YDictionary::removeAll() {
    m_table.removeAll(disposeEntry);
}

void YDictionary::storeEntriesFrom(YDictionary* other) {
    if (!other)
        return;
    YHashCursor cursor(other->m_table);
    while (auto* e = static_cast<Entry*>(cursor.next(other->m_table)))
        storeObject(e->value, e->key);
}

YSmartPtr<YMutableArray> YDictionary::allKeys() {
    YSmartPtr<YMutableArray> keys = YMutableArray::array();
    YHashCursor cursor(m_table);
    while (YHashEntry* e = cursor.next(m_table))
        keys->addObject(e->key);
    return keys;
}

YSmartPtr<YMutableArray> YDictionary::allValues() {
    YSmartPtr<YMutableArray> values = YMutableArray::array();
    YHashCursor cursor(m_table);
    while (auto* e = static_cast<Entry*>(cursor.next(m_table))) {
        // Arrays never hold null: an entry stored with a null value is left out.
        if (e->value)
            values->addObject(e->value);
    }
    return values;
}

uint64_t YDictionary::count() {
    return m_table.count();
}

YSmartPtr<YEnumerator> YDictionary::keyEnumerator() {
    return YSmartPtr<YEnumerator>(new YDictionaryEnumerator(this, kYDictionaryIterateKeys));
}

YSmartPtr<YEnumerator> YDictionary::objectEnumerator() {
    return YSmartPtr<YEnumerator>(new YDictionaryEnumerator(this, kYDictionaryIterateValues));
}

YSmartPtr<YObject> YDictionary::objectForKey(YObject* key) {
    Entry* e = findEntry(key);
    return e ? e->value : nullptr;
}

YSmartPtr<YNumber> YDictionary::numberForKey(YObject* key) {
    Entry* e = findEntry(key);
    return e ? yQueryPtr<YNumber>(e->value) : nullptr;
}

YSmartPtr<YDictionary> YDictionary::dictionaryForKey(YObject* key) {
    Entry* e = findEntry(key);
    return e ? yQueryPtr<YDictionary>(e->value) : nullptr;
}

YSmartPtr<YString> YDictionary::stringForKey(YObject* key) {
    Entry* e = findEntry(key);
    return e ? yQueryPtr<YString>(e->value) : nullptr;
}

// An absent key, a value that is not a number and a stored false all answer false; the integer
// getters below fold the same cases into 0.
bool YDictionary::boolForKey(YObject* key) {
    YSmartPtr<YNumber> number = numberForKey(key);
    return number && number->boolValue();
}

int32_t YDictionary::intForKey(YObject* key) {
    YSmartPtr<YNumber> number = numberForKey(key);
    return number ? number->intValue() : 0;
}

int64_t YDictionary::int64ForKey(YObject* key) {
    YSmartPtr<YNumber> number = numberForKey(key);
    return number ? number->int64Value() : 0;
}

int64_t YDictionary::integerForKey(YObject* key) {
    YSmartPtr<YNumber> number = numberForKey(key);
    return number ? number->integerValue() : 0;
}

bool YDictionary::isEqual(YObject* other) {
    YDictionary* dictionary = yQuery<YDictionary>(other);
    if (!dictionary)
        return false;
    // With equal counts, matching each of our keys is enough, because keys are unique within a
    // table and the other side has no room for an extra one. Keys {a, b} against {a, c} fail at b.
    if (dictionary->count() != count())
        return false;
    YHashCursor cursor(m_table);
    while (auto* e = static_cast<Entry*>(cursor.next(m_table))) {
        Entry* theirs = dictionary->findEntry(e->key);
        // Entries stored with a null value match only each other.
        if (!theirs || !YObject::isEqualObjects(e->value, theirs->value))
            return false;
    }
    return true;
}

uint64_t YDictionary::hash() {
    uint64_t hash = m_table.count();
    YHashCursor cursor(m_table);
    int hashed = 0;
    while (hashed < kHashedEntries) {
        auto* e = static_cast<Entry*>(cursor.next(m_table));
        if (!e)
            break;
        // The key's hash is the one saved in the entry, but the value's is computed anew, so a
        // value that changes its own hash changes this result. One entry with key hash 0x10 and
        // value hash 0x03 gives 1 ^ 0x13 = 0x12.
        hash ^= e->hash ^ hashOf(e->value);
        ++hashed;
    }
    return hash;
}

YSmartPtr<YString> YDictionary::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("{\n");
    YHashCursor cursor(m_table);
    bool first = true;
    while (auto* e = static_cast<Entry*>(cursor.next(m_table))) {
        // The separator goes before each entry but the first, so the closing brace directly
        // follows the last value.
        if (!first)
            text->appendUTF8(", \n");
        first = false;
        // %N prints an object's description, "(null)" for null.
        text->appendUTF8Format("  %N: %N", e->key, e->value);
    }
    text->appendUTF8("}\n");
    return text;
}

// The table is new but the objects are shared: both dictionaries retain the same keys and values.
// A mutable receiver also gets an immutable copy from here.
YSmartPtr<YObject> YDictionary::copy() {
    return YSmartPtr<YObject>(new YDictionary(this));
}

YSmartPtr<YObject> YDictionary::mutableCopy() {
    return YSmartPtr<YObject>(new YMutableDictionary(this));
}

YSmartPtr<YMutableDictionary> YMutableDictionary::dictionary() {
    return YSmartPtr<YMutableDictionary>(new YMutableDictionary());
}

YSmartPtr<YMutableDictionary> YMutableDictionary::dictionaryWithObjectForKey(YObject* object, YObject* key) {
    return YSmartPtr<YMutableDictionary>(new YMutableDictionary(object, key));
}

void YMutableDictionary::setValueForKey(YObject* object, YObject* key) {
    if (object)
        storeObject(object, key);
    else
        removeKey(key);
}

void YMutableDictionary::setBoolForKey(bool value, YObject* key) {
    YSmartPtr<YNumber> number = YNumber::numberWithBool(value);
    storeObject(number, key);
}

void YMutableDictionary::setIntegerForKey(int64_t value, YObject* key) {
    YSmartPtr<YNumber> number = YNumber::numberWithInt64(value);
    storeObject(number, key);
}

YDictionaryIterator::YDictionaryIterator(YDictionary* dictionary, YDictionaryIteratorMode mode)
    : m_dictionary(dictionary), m_mode(mode) {
    if (dictionary)
        m_cursor = YHashCursor(dictionary->m_table);
}

// Both next methods advance this one cursor, so each call uses up one entry whichever is called.
// Without a dictionary the cursor has no table to follow, hence the test.
YDictionary::Entry* YDictionaryIterator::step() {
    if (!m_dictionary)
        return nullptr;
    return static_cast<YDictionary::Entry*>(m_cursor.next(m_dictionary->m_table));
}

YSmartPtr<YObject> YDictionaryIterator::nextObject() {
    YDictionary::Entry* e = step();
    if (!e)
        return nullptr;
    return m_mode == kYDictionaryIterateKeys ? e->key : e->value;
}

YSmartPtr<YObject> YDictionaryIterator::nextKey(YSmartPtr<YObject>& value) {
    YDictionary::Entry* e = step();
    if (!e) {
        value = nullptr;
        return nullptr;
    }
    // May be null while the key is not, so a loop must test the returned key; it then runs past
    // null values.
    value = e->value;
    return e->key;
}
