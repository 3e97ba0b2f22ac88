/*
 * Keeps retained objects in a chained hash table, one entry per object and no two of them equal.
 * Filling a set from objects, an array or another set ends in add, which looks the object up first
 * and either swaps it into the entry found or links a new entry. Entries that are removed or
 * cleared go through disposeEntry, which undoes what add did. Reading walks the table with a
 * YHashCursor, which is handed the table again at each step.
 */
#include "foundation/YSet.h"

#include <cstdlib>

#include "foundation/YArray.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// Members of the first ten in iteration order enter a set's hash.
constexpr int kHashedMembers = 10;

}  // namespace

YSet::YSet() = default;

YSet::YSet(YSet* other) {
    addMembersFrom(other);
}

YSet::YSet(YObject* const* objects, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        add(objects[i]);
}

YSet::~YSet() {
    m_table.disposeAll(disposeEntry);
}

YSmartPtr<YSet> YSet::setWithObject(YObject* object) {
    YSmartPtr<YSet> set(new YSet());
    set->add(object);
    return set;
}

// Gives back the two things add took for an entry: the reference to the member and the yMalloc
// block.
void YSet::disposeEntry(YHashEntry* entry) {
    entry->key->release();
    yFree(entry);
}

void YSet::add(YObject* object) {
    if (!object)
        return;
    uint64_t hash = object->hash();
    if (YHashEntry* e = m_table.find(object, hash)) {
        // Retain first: the new member may be the old one.
        object->retain();
        YObject* old = e->key;
        e->key = object;
        // Released last, when the entry already holds the new member, because this may destroy the
        // old object and run its destructor.
        old->release();
        return;
    }
    auto* e = static_cast<YHashEntry*>(yMalloc(sizeof(YHashEntry)));
    if (!e)
        std::abort();
    e->next = nullptr;
    e->hash = hash;
    e->key = object;
    object->retain();
    m_table.insert(e);
}

void YSet::addMembersFrom(YSet* other) {
    if (!other)
        return;
    YHashCursor cursor(other->m_table);
    while (YHashEntry* e = cursor.next(other->m_table))
        add(e->key);
}

void YSet::remove(YObject* object) {
    if (!object)
        return;
    // The entry is out of the table before its member is released, so a destructor run by that
    // release cannot find it there.
    if (YHashEntry* e = m_table.unlink(object, object->hash()))
        disposeEntry(e);
}

void YSet::removeAll() {
    m_table.removeAll(disposeEntry);
}

YSmartPtr<YMutableArray> YSet::allObjects() {
    YSmartPtr<YMutableArray> objects = YMutableArray::array();
    YHashCursor cursor(m_table);
    while (YHashEntry* e = cursor.next(m_table))
        objects->addObject(e->key);
    return objects;
}

uint64_t YSet::count() {
    return m_table.count();
}

YSmartPtr<YEnumerator> YSet::objectEnumerator() {
    return YSmartPtr<YEnumerator>(new YSetEnumerator(this));
}

YSmartPtr<YObject> YSet::member(YObject* object) {
    if (!object)
        return nullptr;
    YHashEntry* e = m_table.find(object, object->hash());
    // Converting the raw pointer to YSmartPtr takes the caller's reference.
    return e ? e->key : nullptr;
}

bool YSet::containsObject(YObject* object) {
    return object && m_table.find(object, object->hash());
}

bool YSet::isEqual(YObject* other) {
    YSet* set = yQuery<YSet>(other);
    // Equal counts make a one-way check enough, since members within a set are mutually unequal:
    // {a, b} against {a, b, c} fails here without a lookup, and {a, b} against {a, c} fails below
    // at b.
    if (!set || set->count() != count())
        return false;
    YHashCursor cursor(m_table);
    while (YHashEntry* e = cursor.next(m_table)) {
        YSmartPtr<YObject> theirs = set->member(e->key);
        if (!theirs || !e->key->isEqual(theirs))
            return false;
    }
    return true;
}

uint64_t YSet::hash() {
    // An empty set answers 0; two members with hashes 5 and 3 give 5 ^ 3 = 6.
    uint64_t hash = 0;
    YHashCursor cursor(m_table);
    for (int hashed = 0; hashed < kHashedMembers; ++hashed) {
        YHashEntry* e = cursor.next(m_table);
        if (!e)
            break;
        hash ^= e->key->hash();
    }
    return hash;
}

YSmartPtr<YString> YSet::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("{s: ");
    YHashCursor cursor(m_table);
    while (YHashEntry* e = cursor.next(m_table))
        text->appendUTF8Format("%N ", e->key);
    text->appendUTF8("}");
    return text;
}

// The members themselves are shared, not duplicated: add retains each one again for the new table.
YSmartPtr<YObject> YSet::copy() {
    return YSmartPtr<YObject>(new YSet(this));
}

YSmartPtr<YObject> YSet::mutableCopy() {
    return YSmartPtr<YObject>(new YMutableSet(this));
}

YSmartPtr<YMutableSet> YMutableSet::set() {
    return YSmartPtr<YMutableSet>(new YMutableSet());
}

YSmartPtr<YMutableSet> YMutableSet::setWithObject(YObject* object) {
    YSmartPtr<YMutableSet> set(new YMutableSet());
    set->add(object);
    return set;
}

void YMutableSet::unionSet(YSet* other) {
    addMembersFrom(other);
}

void YMutableSet::addObjectsFromArray(YArray* array) {
    if (!array)
        return;
    // Read once, so the array must keep at least this many objects until the loop ends.
    uint64_t count = array->count();
    for (uint64_t i = 0; i < count; ++i)
        add(array->objectAtIndexNoRetain(i));
}

// m_set holds a reference, so the table under the cursor outlives the caller's own pointer. With a
// null set the cursor stays as constructed and nextObject answers null.
YSetIterator::YSetIterator(YSet* set) : m_set(set) {
    if (set)
        m_cursor = YHashCursor(set->m_table);
}

YSmartPtr<YObject> YSetIterator::nextObject() {
    if (!m_set)
        return nullptr;
    YHashEntry* e = m_cursor.next(m_set->m_table);
    return e ? e->key : nullptr;
}
