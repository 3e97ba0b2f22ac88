/*
 * Exercises the mutable and the immutable dictionary with small numbers as keys, so that bucket
 * growth, iteration order, printed text and hash can be worked out by hand and compared exactly.
 * Small helpers build dictionaries from pairs and turn arrays and objects back into plain ints and
 * strings for the comparisons. The tests share no state: each fills its own dictionary, changes or
 * reads it, and checks contents, bucket numbers or retain counts. Retain counts are compared as
 * exact numbers, so an extra smart pointer added to such a test changes the expected value.
 */
#include "foundation/YDictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// Keys and values are numbers: a non-negative int32 number hashes to its value, so its bucket is
// the value modulo the bucket count and the iteration order can be told in advance.
YSmartPtr<YNumber> num(int32_t value) {
    return YNumber::numberWithInt(value);
}

// Numbers held for the length of a test, with their plain pointers for the counted-list
// constructors.
struct NumberList {
    // The two vectors are filled in step, so objects[i] points to the number owned by held[i]. The
    // plain pointers stay good when held reallocates, because the numbers themselves do not move,
    // but they must not outlive this struct.
    NumberList(std::initializer_list<int32_t> values) {
        for (int32_t v : values) {
            held.push_back(num(v));
            objects.push_back(held.back().get());
        }
    }
    std::vector<YSmartPtr<YNumber>> held;
    std::vector<YObject*> objects;
};

YSmartPtr<YString> dictionaryStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

std::string dictionaryDescribe(YObject* object) {
    YSmartPtr<YString> text = object->description();
    // The characters are copied into a std::string while text still holds the YString. Returning
    // the char pointer itself would leave the caller with memory whose owner is gone.
    return text ? text->UTF8String() : "<null>";
}

// Reads elements until the iterator answers null. The result of yQuery is used without a check, so
// the array may hold nothing but numbers.
std::vector<int32_t> intsOf(YArray* array) {
    std::vector<int32_t> values;
    YArrayIterator it(array);
    while (YSmartPtr<YObject> object = it.nextObject())
        values.push_back(yQuery<YNumber>(object.get())->intValue());
    return values;
}

YSmartPtr<YMutableDictionary> dictionaryDictionaryOf(
    std::initializer_list<std::pair<int32_t, int32_t>> entries) {
    // Pairs are stored in the order of the list, which matters for keys that share a bucket: their
    // order in the chain follows the order of insertion.
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        d->setObjectForKey(num(value), num(key));
    return d;
}

TEST(DictionaryTest, GrowsAtTheSeventhAndThirteenthKey) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    EXPECT_EQ(d->bucketCount(), 8u);
    for (int32_t i = 1; i <= 13; ++i) {
        d->setObjectForKey(num(i), num(i));
        // A table of 8 buckets takes 6 keys and one of 16 takes 12, three quarters each. The check
        // runs after the insertion, so i = 6 still sees 8, i = 7 sees 16, i = 12 still 16 and i =
        // 13 sees 32.
        EXPECT_EQ(d->bucketCount(), i < 7 ? 8u : (i < 13 ? 16u : 32u)) << i;
    }
    EXPECT_EQ(d->count(), 13u);
}

TEST(DictionaryTest, StoringUnderAnEqualKeyKeepsTheKeyAndReleasesTheOldValue) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    YSmartPtr<YNumber> firstKey = YNumber::numberWithInt(100);
    YSmartPtr<YNumber> secondKey = YNumber::numberWithInt(100);
    // The replacement checks below need two keys that are equal in value but distinct as objects.
    // Were both the same object, nobody could tell which of them the dictionary kept.
    ASSERT_NE(firstKey.get(), secondKey.get());
    YSmartPtr<YNumber> firstValue = YNumber::numberWithDouble(1);
    d->setObjectForKey(firstValue, firstKey);
    // One reference belongs to the local variable and one to the dictionary. Replacing the value
    // must bring this back to 1, and secondKey stays at 1 because the dictionary keeps the key it
    // already has.
    EXPECT_EQ(firstValue->retainCount(), 2);
    d->setObjectForKey(YNumber::numberWithDouble(2), secondKey);
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(firstValue->retainCount(), 1);
    EXPECT_EQ(secondKey->retainCount(), 1);
    EXPECT_EQ(d->allKeys()->objectAtIndexNoRetain(0), firstKey.get());
    EXPECT_DOUBLE_EQ(d->numberForKey(firstKey)->doubleValue(), 2.0);
    // Storing the held value again under its key keeps it alive.
    YSmartPtr<YObject> held = d->objectForKey(firstKey);
    YObject* raw = held.get();
    // Drops the local reference, so the dictionary is the last owner of the value. Storing raw
    // again then works only if the new value is retained before the old one is released; the other
    // order would destroy the object in between.
    held = nullptr;
    d->setObjectForKey(raw, firstKey);
    EXPECT_EQ(d->objectForKey(firstKey).get(), raw);
}

TEST(DictionaryTest, NullValues) {
    YSmartPtr<YMutableDictionary> d = dictionaryDictionaryOf({{1, 10}, {2, 20}});
    // The two setters treat null differently. setValueForKey with null removes the entry, so the
    // count falls from 2 to 1, while setObjectForKey with null below adds an entry without a value
    // and raises it to 2 again.
    d->setValueForKey(nullptr, num(1));
    EXPECT_EQ(d->count(), 1u);
    EXPECT_FALSE(d->objectForKey(num(1)));

    d->setObjectForKey(nullptr, num(3));
    EXPECT_EQ(d->count(), 2u);
    EXPECT_FALSE(d->objectForKey(num(3)));
    EXPECT_EQ(d->intForKey(num(3)), 0);
    // The entry with the null value counts as a key but adds nothing to allValues, so the two
    // arrays differ in length and must not be paired by index here.
    EXPECT_EQ(intsOf(d->allKeys()), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(intsOf(d->allValues()), (std::vector<int32_t>{20}));
    EXPECT_EQ(dictionaryDescribe(d), "{\n  2: 20, \n  3: (null)}\n");
    YSmartPtr<YDictionary> copy = yQueryPtr<YDictionary>(d->copy().get());
    EXPECT_EQ(copy->count(), 2u);
    EXPECT_TRUE(copy->isEqual(d));

    // A value iteration ends at the null value.
    YDictionaryIterator values(d, kYDictionaryIterateValues);
    YSmartPtr<YObject> first = values.nextObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(yQuery<YNumber>(first.get())->intValue(), 20);
    // Null is also the end signal of nextObject, so a caller that walks the values cannot tell a
    // stored null from the end. Walking the keys does not have this problem.
    EXPECT_FALSE(values.nextObject());

    d->setValueForKey(num(30), num(3));
    EXPECT_EQ(d->intForKey(num(3)), 30);
}

TEST(DictionaryTest, TypedLookups) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    d->setObjectForKey(dictionaryStr("text"), dictionaryStr("s"));
    d->setObjectForKey(YNumber::numberWithInt64(1LL << 40), dictionaryStr("big"));
    d->setBoolForKey(true, dictionaryStr("yes"));
    d->setIntegerForKey(-7, dictionaryStr("neg"));
    d->setObjectForKey(YMutableDictionary::dictionary(), dictionaryStr("sub"));

    // A lookup of the wrong type answers the same as a missing key: 0 or false for the plain types
    // and null for the object types.
    EXPECT_EQ(d->intForKey(dictionaryStr("s")), 0);
    EXPECT_FALSE(d->boolForKey(dictionaryStr("absent")));
    EXPECT_FALSE(d->stringForKey(dictionaryStr("big")));
    EXPECT_STREQ(d->stringForKey(dictionaryStr("s"))->UTF8String(), "text");
    EXPECT_EQ(d->int64ForKey(dictionaryStr("big")), 1LL << 40);
    EXPECT_EQ(d->integerForKey(dictionaryStr("big")), 1LL << 40);
    EXPECT_EQ(d->intForKey(dictionaryStr("big")), 0);  // the low 32 bits
    EXPECT_TRUE(d->boolForKey(dictionaryStr("yes")));
    // The truth value is taken from the full 64 bits. For 1 << 40 the low 32 bits are all zero, so
    // a test made on the int value would answer false.
    EXPECT_TRUE(d->boolForKey(dictionaryStr("big")));
    // Booleans are stored as the two shared number objects, which is why the pointers can be
    // compared and not just the values.
    EXPECT_EQ(d->objectForKey(dictionaryStr("yes")).get(), YNumber::trueNumber().get());
    EXPECT_EQ(d->intForKey(dictionaryStr("neg")), -7);
    // The kind follows the setter: a small value given to setIntegerForKey is held as a 32-bit
    // number, although integerForKey can answer 64-bit values.
    EXPECT_EQ(d->numberForKey(dictionaryStr("neg"))->kind(), YNumberKindInt32);
    EXPECT_FALSE(d->numberForKey(dictionaryStr("s")));
    EXPECT_TRUE(d->dictionaryForKey(dictionaryStr("sub")));
    EXPECT_FALSE(d->dictionaryForKey(dictionaryStr("s")));
    EXPECT_FALSE(d->objectForKey(dictionaryStr("absent")));
    EXPECT_FALSE(d->objectForKey(nullptr));
    d->setBoolForKey(false, dictionaryStr("yes"));
    EXPECT_EQ(d->objectForKey(dictionaryStr("yes")).get(), YNumber::falseNumber().get());
}

TEST(DictionaryTest, RemovalNeverShrinksAndEmptyingReturnsToEightBuckets) {
    const struct {
        const char* name;
        int32_t entries;
        uint64_t buckets;
        // Emptying sets the bucket count back to 8 in both rows, but the allocated room differs: a
        // table grown to 32 gives its memory back down to 8, while one grown to 16 keeps its 16.
        uint64_t capacityAfterEmptying;
    } rows[] = {
        {"grown to 32", 13, 32, 8},
        {"grown to 16", 7, 16, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
        for (int32_t i = 0; i < row.entries; ++i)
            d->setObjectForKey(num(i), num(i));
        ASSERT_EQ(d->bucketCount(), row.buckets);
        // Removes the even keys. Of 13 keys, 0 to 12, seven go and 6 stay; of 7 keys four go and 3
        // stay. Both match entries / 2 in integer division.
        for (int32_t i = 0; i < row.entries; i += 2)
            d->removeObjectForKey(num(i));
        // Key 1000 was not stored, so this removal must leave the count and the buckets as they
        // are.
        d->removeObjectForKey(num(1000));
        EXPECT_EQ(d->count(), static_cast<uint64_t>(row.entries / 2));
        EXPECT_EQ(d->bucketCount(), row.buckets);
        d->removeAllObjects();
        EXPECT_EQ(d->count(), 0u);
        EXPECT_EQ(d->bucketCount(), 8u);
        EXPECT_EQ(d->bucketCapacity(), row.capacityAfterEmptying);
        // Shows that the emptied table is still usable, whether its memory was kept or replaced.
        d->setObjectForKey(num(1), num(2));
        EXPECT_EQ(d->intForKey(num(2)), 1);
    }
}

TEST(DictionaryTest, IterationOrderFollowsBucketsAndChains) {
    YSmartPtr<YMutableDictionary> d = dictionaryDictionaryOf({{9, 90}, {1, 10}, {0, 0}, {17, 170}});
    // With 8 buckets, key 0 falls into bucket 0 and the keys 9, 1 and 17 all fall into bucket 1.
    // Buckets are walked upwards and a chain from its oldest entry, which gives 0, then 9, 1, 17
    // as inserted.
    EXPECT_EQ(intsOf(d->allKeys()), (std::vector<int32_t>{0, 9, 1, 17}));
    EXPECT_EQ(intsOf(d->allValues()), (std::vector<int32_t>{0, 90, 10, 170}));

    std::vector<int32_t> keys;
    std::vector<int32_t> values;
    YDictionaryIterator it(d, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        keys.push_back(yQuery<YNumber>(key.get())->intValue());
        values.push_back(yQuery<YNumber>(value.get())->intValue());
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{0, 9, 1, 17}));
    EXPECT_EQ(values, (std::vector<int32_t>{0, 90, 10, 170}));
    // At the end nextKey also clears the value passed in, so the value of the last entry does not
    // linger in the caller's variable.
    EXPECT_FALSE(value);
}

TEST(DictionaryTest, IteratorsAndEnumerators) {
    YSmartPtr<YDictionary> empty(new YDictionary());
    YDictionaryIterator none(empty, kYDictionaryIterateKeys);
    EXPECT_FALSE(none.nextObject());
    // Asking again after the end is allowed and must answer null once more.
    EXPECT_FALSE(none.nextObject());

    YSmartPtr<YDictionary> one = YDictionary::dictionaryWithObjectForKey(num(5), dictionaryStr("k"));
    YDictionaryIterator keys(one, kYDictionaryIterateKeys);
    YSmartPtr<YObject> key = keys.nextObject();
    ASSERT_TRUE(key);
    EXPECT_EQ(dictionaryDescribe(key), "k");
    EXPECT_FALSE(keys.nextObject());

    YSmartPtr<YEnumerator> values = one->objectEnumerator();
    ASSERT_TRUE(yQuery<YDictionaryEnumerator>(values.get()));
    YSmartPtr<YObject> value = values->nextObject();
    ASSERT_TRUE(value);
    // Compares pointers: a second num(5) has to give the very object that was stored, so small
    // numbers are shared. Numbers of 100 are separate objects, as the test of equal keys relies
    // on.
    EXPECT_EQ(value.get(), num(5).get());
    EXPECT_FALSE(values->nextObject());

    YSmartPtr<YEnumerator> keyEnumerator = one->keyEnumerator();
    EXPECT_EQ(dictionaryDescribe(keyEnumerator->nextObject()), "k");
    EXPECT_FALSE(keyEnumerator->nextObject());

    // The enumerator holds the dictionary.
    int32_t before = one->retainCount();
    {
        YSmartPtr<YEnumerator> e = one->keyEnumerator();
        EXPECT_EQ(one->retainCount(), before + 1);
    }
    EXPECT_EQ(one->retainCount(), before);
}

TEST(DictionaryTest, Description) {
    YSmartPtr<YDictionary> empty(new YDictionary());
    EXPECT_EQ(dictionaryDescribe(empty), "{\n}\n");
    EXPECT_EQ(dictionaryDescribe(YDictionary::dictionaryWithObjectForKey(num(1), dictionaryStr("a"))),
              "{\n  a: 1}\n");
    YSmartPtr<YMutableDictionary> d = dictionaryDictionaryOf({{1, 11}, {0, 10}});
    EXPECT_EQ(dictionaryDescribe(d), "{\n  0: 10, \n  1: 11}\n");
    // A nested dictionary prints itself at the place of the value, without further indentation.
    YSmartPtr<YMutableDictionary> outer = YMutableDictionary::dictionaryWithObjectForKey(d, num(2));
    // The inner text brings its own line break after its brace, so the outer closing brace lands
    // on a line of its own.
    EXPECT_EQ(dictionaryDescribe(outer), "{\n  2: {\n  0: 10, \n  1: 11}\n}\n");
}

TEST(DictionaryTest, Hash) {
    YSmartPtr<YDictionary> empty(new YDictionary());
    EXPECT_EQ(empty->hash(), 0u);
    // count 1 XOR (key hash 1 XOR value hash 2)
    EXPECT_EQ(dictionaryDictionaryOf({{1, 2}})->hash(), 1u ^ 1u ^ 2u);
    // Entries after the fifth in iteration order do not count.
    YSmartPtr<YMutableDictionary> a =
        dictionaryDictionaryOf({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    // The dictionaries differ just in the value of key 5, which comes sixth in iteration order and
    // is left out of the hash. Unequal dictionaries may share a hash; equal ones must not differ
    // in it.
    YSmartPtr<YMutableDictionary> b =
        dictionaryDictionaryOf({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}});
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
}

TEST(DictionaryTest, Equality) {
    YSmartPtr<YMutableDictionary> m = dictionaryDictionaryOf({{1, 10}, {2, 20}});
    // Keys and values are listed in the reverse order of m, and d is of the immutable class.
    // Neither may affect equality, which is checked in both directions.
    NumberList keys{2, 1};
    NumberList values{20, 10};
    YSmartPtr<YDictionary> d(new YDictionary(keys.objects.data(), values.objects.data(), 2));
    EXPECT_TRUE(d->isEqual(m));
    EXPECT_TRUE(m->isEqual(d));
    EXPECT_FALSE(d->isEqual(nullptr));
    EXPECT_FALSE(d->isEqual(d->allKeys()));
    EXPECT_FALSE(d->isEqual(dictionaryDictionaryOf({{1, 10}})));
    EXPECT_FALSE(d->isEqual(dictionaryDictionaryOf({{1, 10}, {2, 21}})));
    EXPECT_FALSE(d->isEqual(dictionaryDictionaryOf({{1, 10}, {3, 20}})));
}

TEST(DictionaryTest, ConstructionFromListsAndArrays) {
    // A later equal key replaces the earlier value.
    NumberList keys{1, 2, 1};
    NumberList values{10, 20, 30};
    YSmartPtr<YDictionary> d(new YDictionary(keys.objects.data(), values.objects.data(), 3));
    EXPECT_EQ(d->count(), 2u);
    EXPECT_EQ(d->intForKey(num(1)), 30);

    YSmartPtr<YMutableArray> keyArray = YMutableArray::array();
    YSmartPtr<YMutableArray> valueArray = YMutableArray::array();
    keyArray->addObject(dictionaryStr("x"));
    valueArray->addObject(num(4));
    YSmartPtr<YDictionary> fromArrays = YDictionary::dictionaryWithObjectsForKeys(valueArray, keyArray);
    EXPECT_EQ(fromArrays->count(), 1u);
    EXPECT_EQ(fromArrays->intForKey(dictionaryStr("x")), 4);

    YSmartPtr<YDictionary> copied(new YDictionary(d.get()));
    EXPECT_TRUE(copied->isEqual(d));
}

TEST(DictionaryTest, CopiesAndTypeQueries) {
    YSmartPtr<YMutableDictionary> m = dictionaryDictionaryOf({{1, 10}, {2, 20}});
    EXPECT_STREQ(m->className(), "YMutableDictionary");
    EXPECT_TRUE(yQuery<YDictionary>(m.get()));

    YSmartPtr<YObject> copy = m->copy();
    EXPECT_STREQ(copy->className(), "YDictionary");
    EXPECT_FALSE(yQuery<YMutableDictionary>(copy.get()));
    EXPECT_TRUE(copy->isEqual(m));

    YSmartPtr<YObject> again = copy->copy();
    // Even the copy of an immutable dictionary is a new object and not the same one retained
    // again.
    EXPECT_NE(again.get(), copy.get());

    // The temporary returned by mutableCopy goes away at the end of this statement, so the smart
    // pointer from yQueryPtr has to hold a reference of its own.
    YSmartPtr<YMutableDictionary> mutableCopy = yQueryPtr<YMutableDictionary>(copy->mutableCopy().get());
    ASSERT_TRUE(mutableCopy);
    mutableCopy->setObjectForKey(num(30), num(3));
    EXPECT_EQ(mutableCopy->count(), 3u);
    EXPECT_EQ(m->count(), 2u);
}

TEST(DictionaryTest, AddEntriesFromDictionary) {
    YSmartPtr<YMutableDictionary> d = dictionaryDictionaryOf({{1, 10}, {2, 20}});
    // A null source is accepted and changes nothing.
    d->addEntriesFromDictionary(nullptr);
    EXPECT_EQ(d->count(), 2u);
    d->addEntriesFromDictionary(dictionaryDictionaryOf({{2, 21}, {3, 30}}));
    EXPECT_EQ(d->count(), 3u);
    EXPECT_EQ(d->intForKey(num(2)), 21);
    EXPECT_EQ(d->intForKey(num(3)), 30);
}

TEST(DictionaryTest, ReleasesWhatItHolds) {
    YSmartPtr<YString> key = dictionaryStr("key");
    YSmartPtr<YNumber> value = YNumber::numberWithDouble(3);
    {
        YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionaryWithObjectForKey(value, key);
        EXPECT_EQ(key->retainCount(), 2);
        EXPECT_EQ(value->retainCount(), 2);
        // Removes through a different but equal key object. The references given back must be
        // those to the stored key and value, so both counts fall to 1.
        d->removeObjectForKey(dictionaryStr("key"));
        EXPECT_EQ(key->retainCount(), 1);
        EXPECT_EQ(value->retainCount(), 1);
        // Stores the pair once more so that the end of the block tests the release by the
        // destructor, after removal has been tested above.
        d->setObjectForKey(value, key);
    }
    EXPECT_EQ(key->retainCount(), 1);
    EXPECT_EQ(value->retainCount(), 1);
}

}  // namespace
