/*
 * Checks the hash set's membership, growth, iteration order, hashing, equality, copying and
 * reference counting. Sets are built from small numbers whose buckets can be worked out by hand,
 * then read back as plain ints in iteration order. Reference counts on separately created equal
 * numbers show which object the set really holds.
 */
#include "foundation/YSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// Members are numbers: a non-negative int32 number hashes to its value, so its bucket is the value
// modulo the bucket count and the iteration order can be told in advance.
YSmartPtr<YNumber> setNum(int32_t value) {
    return YNumber::numberWithInt(value);
}

// Numbers held for the length of a test, with their plain pointers for the counted-list
// constructors.
struct SetNumberList {
    // The plain pointers stay valid as long as this record lives: when held grows, its smart
    // pointers move but the numbers do not.
    SetNumberList(std::initializer_list<int32_t> values) {
        for (int32_t v : values) {
            held.push_back(setNum(v));
            objects.push_back(held.back().get());
        }
    }
    std::vector<YSmartPtr<YNumber>> held;
    std::vector<YObject*> objects;
};

// A null description becomes a visible text, since a std::string must not be built from a null
// pointer. The characters are copied before the description is released.
std::string setDescribe(YObject* object) {
    YSmartPtr<YString> text = object->description();
    return text ? text->UTF8String() : "<null>";
}

// Elements must be numbers, because the query's result is used without a null check. Null from the
// iterator ends the loop.
std::vector<int32_t> setIntsOf(YArray* array) {
    std::vector<int32_t> values;
    YArrayIterator it(array);
    while (YSmartPtr<YObject> object = it.nextObject())
        values.push_back(yQuery<YNumber>(object.get())->intValue());
    return values;
}

YSmartPtr<YMutableSet> setOf(std::initializer_list<int32_t> values) {
    YSmartPtr<YMutableSet> set = YMutableSet::set();
    for (int32_t v : values)
        set->addObject(setNum(v));
    return set;
}

TEST(SetTest, AddingAnEqualObjectReplacesTheMember) {
    YSmartPtr<YMutableSet> set = YMutableSet::set();
    // These two calls give separate equal objects, so the counts can tell which one is held: the
    // first falls from 2 to 1 when the second takes its place.
    YSmartPtr<YNumber> first = YNumber::numberWithInt(100);
    YSmartPtr<YNumber> second = YNumber::numberWithInt(100);
    set->addObject(first);
    EXPECT_EQ(first->retainCount(), 2);
    set->addObject(second);
    EXPECT_EQ(set->count(), 1u);
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(set->member(setNum(100).get()).get(), second.get());
    // Adding the held member again keeps it.
    set->addObject(second);
    EXPECT_EQ(second->retainCount(), 2);
    EXPECT_EQ(set->count(), 1u);
}

TEST(SetTest, BuiltFromAListTheLaterOfEqualObjectsRemains) {
    YSmartPtr<YNumber> a = YNumber::numberWithInt(50);
    YSmartPtr<YNumber> b = YNumber::numberWithInt(50);
    YSmartPtr<YNumber> c = YNumber::numberWithInt(51);
    // The later equal object b replaces a although c lies between them, leaving two members and no
    // reference to a beyond the test's own.
    YObject* objects[] = {a, c, b};
    YSmartPtr<YSet> set(new YSet(objects, 3));
    EXPECT_EQ(set->count(), 2u);
    EXPECT_EQ(set->member(a).get(), b.get());
    EXPECT_EQ(a->retainCount(), 1);
}

TEST(SetTest, GrowsAtTheSeventhMemberAndNeverShrinksOnRemoval) {
    YSmartPtr<YMutableSet> set = YMutableSet::set();
    EXPECT_EQ(set->bucketCount(), 8u);
    for (int32_t i = 0; i < 6; ++i)
        set->addObject(setNum(i));
    EXPECT_EQ(set->bucketCount(), 8u);
    // Eight buckets take six members, three quarters; the seventh doubles them to 16. In the same
    // way 16 take twelve, and the thirteenth below leads to 32.
    set->addObject(setNum(6));
    EXPECT_EQ(set->bucketCount(), 16u);
    for (int32_t i = 0; i < 7; ++i)
        set->removeObject(setNum(i));
    // Removing an absent number changes nothing, and even an emptied set keeps its 16 buckets;
    // removeAllObjects is what returns it to 8.
    set->removeObject(setNum(99));
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->bucketCount(), 16u);
    for (int32_t i = 0; i < 13; ++i)
        set->addObject(setNum(i));
    ASSERT_EQ(set->bucketCount(), 32u);
    set->removeAllObjects();
    EXPECT_EQ(set->bucketCount(), 8u);
    EXPECT_EQ(set->bucketCapacity(), 8u);
    EXPECT_EQ(set->count(), 0u);
}

TEST(SetTest, MembershipAndIterationOrder) {
    // Modulo 8, the values 9, 1 and 17 share bucket 1 and stay there in the order of adding, while
    // 0 is alone in bucket 0. Hence 0, 9, 1, 17.
    YSmartPtr<YMutableSet> set = setOf({9, 1, 0, 17});
    EXPECT_EQ(setIntsOf(set->allObjects()), (std::vector<int32_t>{0, 9, 1, 17}));
    EXPECT_TRUE(set->containsObject(setNum(17)));
    // 25 also falls into bucket 1, so a matching bucket is not enough: the members must be
    // compared.
    EXPECT_FALSE(set->containsObject(setNum(25)));
    EXPECT_FALSE(set->member(setNum(25)));
    EXPECT_FALSE(set->containsObject(nullptr));
    // Members are found by value, not by kind.
    EXPECT_TRUE(set->containsObject(YNumber::numberWithUnsignedInt64(9)));
    // An unsigned 64-bit 9 finds the int 9, but a double 9 does not.
    EXPECT_FALSE(set->containsObject(YNumber::numberWithDouble(9)));

    std::vector<int32_t> seen;
    YSetIterator it(set);
    while (YSmartPtr<YObject> member = it.nextObject())
        seen.push_back(yQuery<YNumber>(member.get())->intValue());
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 9, 1, 17}));
}

TEST(SetTest, IteratorsAndEnumerators) {
    YSmartPtr<YSet> empty(new YSet());
    YSetIterator none(empty);
    EXPECT_FALSE(none.nextObject());
    // An exhausted iterator keeps answering null.
    EXPECT_FALSE(none.nextObject());

    YSmartPtr<YSet> one = YSet::setWithObject(setNum(4));
    YSmartPtr<YEnumerator> e = one->objectEnumerator();
    ASSERT_TRUE(yQuery<YSetEnumerator>(e.get()));
    // Comparing addresses works because numberWithInt gives the same object for 4 each time,
    // unlike for 50 or 100 above.
    EXPECT_EQ(e->nextObject().get(), setNum(4).get());
    EXPECT_FALSE(e->nextObject());
}

TEST(SetTest, Hash) {
    YSmartPtr<YSet> empty(new YSet());
    EXPECT_EQ(empty->hash(), 0u);
    EXPECT_EQ(setOf({5})->hash(), setNum(5)->hash());
    // Member hashes are combined by exclusive or, here 1 ^ 2 ^ 4 = 7, so the order does not matter
    // and an empty set gives 0.
    EXPECT_EQ(setOf({1, 2, 4})->hash(), 1u ^ 2u ^ 4u);
    // Only the first ten members in iteration order count.
    YSmartPtr<YMutableSet> a = setOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Eleven members lie in 16 buckets, so 0 to 9 come first and the differing 10 or 11 is left
    // out. Equal hashes therefore do not prove equal sets.
    YSmartPtr<YMutableSet> b = setOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11});
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(b));
}

TEST(SetTest, Description) {
    YSmartPtr<YSet> empty(new YSet());
    EXPECT_EQ(setDescribe(empty), "{s: }");
    // The order is that of the buckets, not of adding, and a space follows each member.
    EXPECT_EQ(setDescribe(setOf({2, 1})), "{s: 1 2 }");
}

TEST(SetTest, EqualityIgnoresTheOrderOfAdding) {
    // With eight buckets 1, 9 and 17 collide, so the reversed list below tests equality where the
    // order of adding could show.
    YSmartPtr<YMutableSet> a = setOf({1, 9, 17, 3});
    SetNumberList objects{3, 17, 9, 1};
    YSmartPtr<YSet> b(new YSet(objects.objects.data(), 4));
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_TRUE(b->isEqual(a));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(a->allObjects()));
    EXPECT_FALSE(a->isEqual(setOf({1, 9, 17})));
    // The counts match here, so one differing member has to decide.
    EXPECT_FALSE(a->isEqual(setOf({1, 9, 17, 4})));
}

TEST(SetTest, CopiesAndTypeQueries) {
    YSmartPtr<YMutableSet> m = setOf({1, 2});
    EXPECT_STREQ(m->className(), "YMutableSet");
    EXPECT_TRUE(yQuery<YSet>(m.get()));

    YSmartPtr<YObject> copy = m->copy();
    EXPECT_STREQ(copy->className(), "YSet");
    EXPECT_FALSE(yQuery<YMutableSet>(copy.get()));
    EXPECT_TRUE(copy->isEqual(m));
    // Even an immutable set is copied into a new object rather than returning itself.
    EXPECT_NE(copy->copy().get(), copy.get());

    YSmartPtr<YMutableSet> mutableCopy = yQueryPtr<YMutableSet>(copy->mutableCopy().get());
    ASSERT_TRUE(mutableCopy);
    // Adding to the mutable copy must not reach the set it came from, which stays at 2 members.
    mutableCopy->addObject(setNum(3));
    EXPECT_EQ(mutableCopy->count(), 3u);
    EXPECT_EQ(m->count(), 2u);
}

TEST(SetTest, UnionAndArrays) {
    YSmartPtr<YMutableSet> set = setOf({1, 2});
    // Null sets and arrays add nothing.
    set->unionSet(nullptr);
    set->addObjectsFromArray(nullptr);
    EXPECT_EQ(set->count(), 2u);
    set->unionSet(setOf({2, 3}));
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    array->addObject(setNum(4));
    array->addObject(setNum(1));
    set->addObjectsFromArray(array);
    EXPECT_EQ(setIntsOf(set->allObjects()), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(SetTest, ReleasesItsMembers) {
    YSmartPtr<YNumber> member = YNumber::numberWithDouble(2);
    {
        YSmartPtr<YMutableSet> set = YMutableSet::setWithObject(member);
        EXPECT_EQ(member->retainCount(), 2);
        // Removal goes by equality: another number equal to the member releases the one held.
        set->removeObject(YNumber::numberWithDouble(2));
        EXPECT_EQ(member->retainCount(), 1);
        // Added again so that the set's destruction has a member to release at the end of the
        // block.
        set->addObject(member);
    }
    EXPECT_EQ(member->retainCount(), 1);
}

}  // namespace
