#pragma once

#include <cstdint>

#include "foundation/YEnumerator.h"
#include "foundation/YHashTable.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YMutableArray;
class YNumber;
class YString;

// Maps from retained keys to retained values: YDictionary (immutable) and YMutableDictionary. Both
// are chained hash tables by the rules of YHashTable.h; the iteration order (bucket by bucket, along
// each chain) is what enumerators, iterators, allKeys, allValues, the description, hash, equality,
// the copies and addEntriesFromDictionary all see. It follows from the keys' hashes and the table's
// history, and a copy's order can differ from the original's.
//
// Keys are never null: keyed operations given a null key find nothing and store nothing. Values
// stand for themselves; YNull stands for an absent value. A null value handed to setObjectForKey
// still makes an entry (it counts, objectForKey answers null for it, a value enumeration ends there,
// allValues skips it and the description prints "(null)").
//
// Threads: no locking. A dictionary that nobody changes may be read from several threads; a mutable
// one belongs to one thread at a time, and owners that share one guard it with their own lock. No
// change may happen while an iteration over the dictionary is under way.
Y_STATICS(YDictionary);
Y_STATICS(YMutableDictionary);
Y_STATICS(YDictionaryEnumerator);

// Whether an iteration answers keys or values.
enum YDictionaryIteratorMode : uint8_t {
    kYDictionaryIterateValues = 0,
    kYDictionaryIterateKeys = 1,
};

class YDictionary : public YInherits<YObject, YDictionary_statics::typeNameVal> {
public:
    // Empty: 8 buckets.
    YDictionary();
    // One entry.
    YDictionary(YObject* object, YObject* key);
    // Every entry of other (may be null), inserted in other's iteration order.
    explicit YDictionary(YDictionary* other);
    // Key i with value i for i = 0 .. count - 1; a later equal key replaces the earlier value.
    YDictionary(YObject* const* keys, YObject* const* values, uint64_t count);
    // Value i of values under key i of keys, for as many pairs as both arrays hold.
    YDictionary(YArray* values, YArray* keys);
    ~YDictionary() override;

    static YSmartPtr<YDictionary> dictionaryWithObjectForKey(YObject* object, YObject* key);
    static YSmartPtr<YDictionary> dictionaryWithObjectsForKeys(YArray* values, YArray* keys);

    // Slots 11, 12: new mutable arrays (power-of-two growth) of the keys / the non-null values, in
    // iteration order.
    virtual YSmartPtr<YMutableArray> allKeys();
    virtual YSmartPtr<YMutableArray> allValues();
    // Slot 13.
    virtual uint64_t count();
    // Slots 14, 15: new enumerators over the keys / the values.
    virtual YSmartPtr<YEnumerator> keyEnumerator();
    virtual YSmartPtr<YEnumerator> objectEnumerator();
    // Slot 16: the value of an equal key, retained; null when absent.
    virtual YSmartPtr<YObject> objectForKey(YObject* key);
    // Slots 17 to 20: the YNumber value's boolValue / intValue / int64Value / integerValue; false or
    // 0 when the key is absent or its value is not a number.
    virtual bool boolForKey(YObject* key);
    virtual int32_t intForKey(YObject* key);
    virtual int64_t int64ForKey(YObject* key);
    virtual int64_t integerForKey(YObject* key);
    // Slot 21: the value when it is a YString, else null.
    virtual YSmartPtr<YString> stringForKey(YObject* key);

    // The value when it is of that class, else null.
    YSmartPtr<YNumber> numberForKey(YObject* key);
    YSmartPtr<YDictionary> dictionaryForKey(YObject* key);

    // Fixed slots. Equal to any YDictionary with the same count whose value for each of the
    // receiver's keys is equal; hash: count XOR the key and value hashes of the first five entries;
    // description "{\n  key: value, \n  key: value}\n"; copy a new YDictionary, mutableCopy a new
    // YMutableDictionary, each a fresh table of the same entries.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

    // Table state, for owners and tests.
    uint64_t bucketCount() const { return m_table.bucketCount(); }
    uint64_t bucketCapacity() const { return m_table.bucketCapacity(); }

protected:
    friend class YDictionaryIterator;

    // A value entry: the table's entry with the value (held, may be null) behind it.
    struct Entry : YHashEntry {
        YObject* value;
    };

    // The insertion rule: an equal key gets the new value (the stored key stays), otherwise a new
    // entry goes to the end of its chain.
    void storeObject(YObject* object, YObject* key);
    void removeKey(YObject* key);
    void removeAll();
    // Every entry of other in its iteration order, through storeObject.
    void storeEntriesFrom(YDictionary* other);
    Entry* findEntry(YObject* key) const;
    static void disposeEntry(YHashEntry* entry);

    YHashTable m_table;
};

class YMutableDictionary : public YInherits<YDictionary, YMutableDictionary_statics::typeNameVal> {
public:
    // Empty, one entry, or every entry of a dictionary, as for YDictionary.
    YMutableDictionary() = default;
    YMutableDictionary(YObject* object, YObject* key) : YInherits(object, key) {}
    explicit YMutableDictionary(YDictionary* other) : YInherits(other) {}

    static YSmartPtr<YMutableDictionary> dictionary();
    static YSmartPtr<YMutableDictionary> dictionaryWithObjectForKey(YObject* object, YObject* key);

    // Stores the object (retained) under the key; a null object is stored as a null value.
    void setObjectForKey(YObject* object, YObject* key) { storeObject(object, key); }
    // As setObjectForKey, except that a null object removes the key.
    void setValueForKey(YObject* object, YObject* key);
    // Stores the shared true or false number.
    void setBoolForKey(bool value, YObject* key);
    // Stores YNumber::numberWithInt64 of the value.
    void setIntegerForKey(int64_t value, YObject* key);
    // Removes the entry of an equal key, if any (the table never shrinks).
    void removeObjectForKey(YObject* key) { removeKey(key); }
    // Every entry of other in its iteration order; equal keys take other's value; null adds nothing.
    void addEntriesFromDictionary(YDictionary* other) { storeEntriesFrom(other); }
    // Releases every entry; back to 8 buckets (storage of 18 slots or more shrinks to 8).
    void removeAllObjects() { removeAll(); }
};

// Iteration over a dictionary, the loop form used throughout the system. A plain record on the
// caller's stack (or inside an enumerator) that holds the dictionary:
//     YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
//     while (YSmartPtr<YObject> key = it.nextObject()) { ... }
// The dictionary must not change meanwhile. A value iteration ends early at a null value.
class YDictionaryIterator {
public:
    YDictionaryIterator(YDictionary* dictionary, YDictionaryIteratorMode mode);

    // The next entry's key or value (by mode), retained; null when no entry is left.
    YSmartPtr<YObject> nextObject();
    // The next entry's key, its value put into `value` (releasing what it held); null at the end.
    YSmartPtr<YObject> nextKey(YSmartPtr<YObject>& value);

private:
    YDictionary::Entry* step();

    YSmartPtr<YDictionary> m_dictionary;
    YDictionaryIteratorMode m_mode;
    YHashCursor m_cursor;
};

// Enumerator over the keys or the values of a dictionary: one iterator. Releases the dictionary when
// destroyed.
class YDictionaryEnumerator : public YInherits<YEnumerator, YDictionaryEnumerator_statics::typeNameVal> {
public:
    YDictionaryEnumerator(YDictionary* dictionary, YDictionaryIteratorMode mode)
        : m_iterator(dictionary, mode) {}
    YSmartPtr<YObject> nextObject() override { return m_iterator.nextObject(); }

private:
    YDictionaryIterator m_iterator;
};
