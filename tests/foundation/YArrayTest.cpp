/*
 * Exercises the mutable and immutable array classes and the capacity policy beneath them: growth,
 * ownership, mutation, search, sorting, text, hashing, equality, copying and iteration. Most tests
 * build an array of small number objects from a list, act on it, then flatten it back to plain
 * integers to compare contents and order. The fixture supplies a comparator and an evenness test
 * as selectors on one target object, whose shared call counter shows how many objects an operation
 * looked at. Capacity, reference count and destruction checks depend on the exact order of the
 * steps before them.
 */
#include "foundation/YArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/YGrowableVector.h"
#include "foundation/YInherits.h"
#include "foundation/YMutableString.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// These must come before the classes, because each class names its statics in its own base class
// list.
Y_STATICS(YTestNumber);
Y_STATICS(YTestComparator);

// A small value object: equal by value, hashes to its value, describes itself as its digits.
// `destroyed` counts destructions.
class YTestNumber : public YInherits<YObject, YTestNumber_statics::typeNameVal> {
public:
    // The counter is borrowed, not owned, so it must outlive the number; null means that
    // destruction is not counted.
    explicit YTestNumber(int64_t value, int* destroyed = nullptr) : m_value(value), m_destroyed(destroyed) {}
    ~YTestNumber() override {
        if (m_destroyed)
            ++*m_destroyed;
    }
    // An object of another class makes the query answer null, so the null test has to come before
    // the value is read.
    bool isEqual(YObject* other) override {
        auto* number = yQuery<YTestNumber>(other);
        return number && number->m_value == m_value;
    }
    // Equal numbers hash alike, as isEqual requires. The Hash test also relies on the hash being
    // the plain value when it works out its expected results by hand.
    uint64_t hash() override { return static_cast<uint64_t>(m_value); }
    YSmartPtr<YString> description() override {
        return YString::stringWithUTF8String(std::to_string(m_value).c_str());
    }
    int64_t value() const { return m_value; }

private:
    int64_t m_value;
    int* m_destroyed;
};

YSmartPtr<YTestNumber> number(int64_t value, int* destroyed = nullptr) {
    return YSmartPtr<YTestNumber>(new YTestNumber(value, destroyed));
}

// The object must be a YTestNumber, since the query result is used without a null check. Arrays
// that hold nested arrays therefore can't go through this helper or valuesOf.
int64_t valueOf(YObject* object) {
    return yQuery<YTestNumber>(object)->value();
}

// Comparator and test selectors' target: compares numbers and counts its calls.
class YTestComparator : public YInherits<YObject, YTestComparator_statics::typeNameVal> {
public:
    // Comparing instead of subtracting means no difference can overflow. The call is counted
    // first, so every comparison shows in m_calls.
    int64_t compare(YSmartPtr<YObject> a, YSmartPtr<YObject> b) {
        ++m_calls;
        int64_t x = valueOf(a);
        int64_t y = valueOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Shares m_calls with compare, so a test that counts calls has to start from a fresh fixture
    // or reset the counter.
    bool isEven(YSmartPtr<YObject> a) {
        ++m_calls;
        return valueOf(a) % 2 == 0;
    }
    int m_calls = 0;
};

// Starts from array(), so the result uses power-of-two growth. The temporary numbers give up their
// references, leaving the array as the only holder of its objects; the reference count checks
// depend on that.
YSmartPtr<YMutableArray> arrayArrayOf(std::initializer_list<int64_t> values) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (int64_t v : values)
        array->addObject(number(v));
    return array;
}

// Ends at the first null from the iterator, so the result also shows that iteration visits the
// objects in index order.
std::vector<int64_t> valuesOf(YArray* array) {
    std::vector<int64_t> values;
    YArrayIterator it(array);
    while (YSmartPtr<YObject> object = it.nextObject())
        values.push_back(valueOf(object));
    return values;
}

// Turns a null string into visible text, so that a missing result fails the comparison instead of
// crashing the test, and can't pass for an empty string.
std::string arrayText(YString* string) {
    return string ? string->UTF8String() : "(null)";
}

// GoogleTest builds a new fixture for each test, so m_calls starts at 0 every time. The target
// must stay declared before the two selectors: members are initialised in declaration order and
// both selectors are made from it.
class ArrayTest : public ::testing::Test {
protected:
    YSmartPtr<YTestComparator> m_comparatorTarget{new YTestComparator()};
    YSmartPtr<YComparatorSelector> m_comparator{
        ySelector(m_comparatorTarget.get(), &YTestComparator::compare)};
    YSmartPtr<YTestSelector> m_isEven{ySelector(m_comparatorTarget.get(), &YTestComparator::isEven)};
};

// Storage policy.

TEST(GrowthPolicyTest, Table) {
    struct Row {
        const char* name;
        uint64_t capacity;
        uint64_t count;
        uint8_t flags;
        uint64_t expected;
    };
    // The power-of-two rows fit one rule: take the smallest power of two, at least 8, that holds
    // the count; grow to it when needed, but shrink only if it is below half the present capacity.
    // At capacity 64 and count 16 the candidate 16 is below 32, so it shrinks. At capacity 32 the
    // same candidate equals half and nothing changes. At capacity 18 and count 0 the candidate 8
    // is below 9, so it shrinks.
    const Row rows[] = {
        {"first object allocates 8", 0, 1, kYGrowthPowerOfTwo, 8},
        {"empty and unallocated stays unallocated", 0, 0, kYGrowthPowerOfTwo, 0},
        {"ninth object grows to 16", 8, 9, kYGrowthPowerOfTwo, 16},
        {"seventeenth grows to 32", 16, 17, kYGrowthPowerOfTwo, 32},
        {"64 shrinks to 16 at count 16", 64, 16, kYGrowthPowerOfTwo, 16},
        {"32 keeps 32 at count 16 (16 is not below half)", 32, 16, kYGrowthPowerOfTwo, 32},
        {"emptying 16 keeps 16", 16, 0, kYGrowthPowerOfTwo, 16},
        {"emptying 32 shrinks to 8", 32, 0, kYGrowthPowerOfTwo, 8},
        {"emptying 18 (not a power) shrinks to 8", 18, 0, kYGrowthPowerOfTwo, 8},
        {"keep flag keeps 64", 64, 1, kYGrowthPowerOfTwo | kYGrowthKeepCapacity, 64},
        {"keep flag still grows", 8, 9, kYGrowthPowerOfTwo | kYGrowthKeepCapacity, 16},
        {"exact: follows the count up", 3, 4, 0, 4},
        {"exact: follows the count down", 4, 3, 0, 3},
        {"exact: zero frees", 4, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(yGrowableCapacity(row.capacity, row.count, row.flags), row.expected);
    }
}

// Entry i holds the capacity after i + 1 objects, so indexes 7 and 8 sit on either side of the
// step from 8 to 16, and 15 and 16 on either side of the step from 16 to 32.
TEST_F(ArrayTest, EmptyMutableArrayGrowsByPowersOfTwo) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    EXPECT_EQ(array->capacity(), 0u);
    EXPECT_EQ(array->storageFlags(), kYGrowthPowerOfTwo);
    std::vector<uint64_t> capacities;
    for (int i = 1; i <= 17; ++i) {
        array->addObject(number(i));
        capacities.push_back(array->capacity());
    }
    EXPECT_EQ(capacities[0], 8u);
    EXPECT_EQ(capacities[7], 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities[15], 16u);
    EXPECT_EQ(capacities[16], 32u);
}

// An array started from one object has no growth flags, so its capacity follows its count exactly.
// Both ways of copying it keep that policy instead of switching to powers of two.
TEST_F(ArrayTest, ArrayWithObjectGrowsOneSlotAtATime) {
    YSmartPtr<YMutableArray> array = YMutableArray::arrayWithObject(number(1));
    EXPECT_EQ(array->storageFlags(), 0u);
    EXPECT_EQ(array->capacity(), 1u);
    for (int i = 2; i <= 10; ++i) {
        array->addObject(number(i));
        EXPECT_EQ(array->capacity(), array->count());
    }
    YSmartPtr<YMutableArray> copy = YMutableArray::arrayWithArray(array);
    EXPECT_EQ(copy->storageFlags(), 0u);
    EXPECT_EQ(copy->capacity(), 10u);
    YSmartPtr<YObject> mutableCopy = array->mutableCopy();
    EXPECT_EQ(yQuery<YMutableArray>(mutableCopy.get())->storageFlags(), 0u);
}

TEST_F(ArrayTest, ShrinksOnlyBelowHalf) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (int i = 0; i < 33; ++i)
        array->addObject(number(i));
    EXPECT_EQ(array->capacity(), 64u);
    // At 17 objects the candidate capacity is 32, exactly half of 64, so nothing shrinks. One more
    // removal makes the candidate 16, and the capacity drops straight from 64 to 16 without
    // stopping at 32.
    while (array->count() > 17)
        array->removeLastObject();
    EXPECT_EQ(array->capacity(), 64u);
    array->removeLastObject();
    EXPECT_EQ(array->capacity(), 16u);

    // The same count of 16 reached from capacity 32 changes nothing, because 16 is not below half
    // of 32. The gap keeps an array that hovers around a power of two from reallocating on each
    // add and remove.
    YSmartPtr<YMutableArray> other = YMutableArray::array();
    for (int i = 0; i < 17; ++i)
        other->addObject(number(i));
    EXPECT_EQ(other->capacity(), 32u);
    other->removeLastObject();
    EXPECT_EQ(other->capacity(), 32u);
}

// Emptying doesn't always free storage. Capacity 16 stays, as the minimum of 8 is exactly half of
// it; 32 falls to 8; and an array with exact growth goes to 0.
TEST_F(ArrayTest, RemoveAllObjectsFollowsThePolicy) {
    YSmartPtr<YMutableArray> sixteen = YMutableArray::array();
    for (int i = 0; i < 9; ++i)
        sixteen->addObject(number(i));
    sixteen->removeAllObjects();
    EXPECT_EQ(sixteen->count(), 0u);
    EXPECT_EQ(sixteen->capacity(), 16u);

    YSmartPtr<YMutableArray> thirtyTwo = YMutableArray::array();
    for (int i = 0; i < 17; ++i)
        thirtyTwo->addObject(number(i));
    thirtyTwo->removeAllObjects();
    EXPECT_EQ(thirtyTwo->capacity(), 8u);

    YSmartPtr<YMutableArray> exact = YMutableArray::arrayWithObject(number(1));
    exact->addObject(number(2));
    exact->removeAllObjects();
    EXPECT_EQ(exact->capacity(), 0u);
}

TEST_F(ArrayTest, KeepFlagKeepsAnyCapacity) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    // Set before the first add, the flag still lets the array grow to 64 for 33 objects. It only
    // stops shrinking: without it, emptying would bring the capacity down to 8.
    array->setKeepsCapacity(true);
    for (int i = 0; i < 33; ++i)
        array->addObject(number(i));
    array->removeAllObjects();
    EXPECT_EQ(array->capacity(), 64u);
}

TEST_F(ArrayTest, ImmutableArraysHoldExactlyCountSlots) {
    YSmartPtr<YArray> single = YArray::arrayWithObject(number(5));
    EXPECT_EQ(single->capacity(), 1u);
    EXPECT_EQ(single->count(), 1u);
    EXPECT_EQ(single->storageFlags(), 0u);

    YSmartPtr<YMutableArray> source = arrayArrayOf({1, 2, 3});
    YSmartPtr<YArray> copy = YArray::arrayWithArray(source);
    EXPECT_EQ(copy->capacity(), 3u);
    EXPECT_EQ(valuesOf(copy), (std::vector<int64_t>{1, 2, 3}));

    YSmartPtr<YObject> objects[] = {number(7), number(8)};
    YSmartPtr<YArray> listed(new YArray(objects, 2));
    EXPECT_EQ(valuesOf(listed), (std::vector<int64_t>{7, 8}));
    // One reference belongs to the local C array and one to the YArray, so the constructor retains
    // what it is given and leaves the caller's references alone.
    EXPECT_EQ(objects[0]->retainCount(), 2);

    YSmartPtr<YArray> empty(new YArray());
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_EQ(empty->count(), 0u);
    // An empty array answers null for both ends, so callers must check before using the result.
    EXPECT_EQ(empty->firstObject(), nullptr);
    EXPECT_EQ(empty->lastObject(), nullptr);
}

// Ownership.

TEST_F(ArrayTest, HoldsOneReferenceAndReleasesOnRemovalAndDestruction) {
    // Declared before the objects that point to it, so it is still there when the last of them is
    // destroyed.
    int destroyed = 0;
    YSmartPtr<YTestNumber> a = number(1, &destroyed);
    YSmartPtr<YTestNumber> b = number(2, &destroyed);
    {
        YSmartPtr<YMutableArray> array = YMutableArray::array();
        array->addObject(a);
        array->addObject(b);
        array->addObject(number(3, &destroyed));
        EXPECT_EQ(a->retainCount(), 2);
        // Object 3 is held by the array alone, so removing it destroys it at once.
        array->removeObjectAtIndex(2);
        EXPECT_EQ(destroyed, 1);
        // Replacing releases the old occupant; object 1 survives only through the local pointer.
        // Object 4 is now held by the array alone.
        array->replaceObjectAtIndex(0, number(4, &destroyed));
        EXPECT_EQ(a->retainCount(), 1);
        // An exchange swaps the slots without changing any ownership, so b keeps its two
        // references: the local one and the array's.
        array->exchangeObjectAtIndex(0, 1);
        EXPECT_EQ(b->retainCount(), 2);
        EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{2, 4}));
    }
    EXPECT_EQ(destroyed, 2);  // 3 and 4
    EXPECT_EQ(b->retainCount(), 1);
}

// Mutations.

TEST_F(ArrayTest, InsertRemoveAndRanges) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2, 3});
    array->insertObjectAtIndex(number(0), 0);
    array->insertObjectAtIndex(number(9), array->count());  // at count: appends
    // Earlier inserts have already shifted the objects: the array is 0, 1, 2, 3, 9 at this point,
    // so index 2 puts the 5 in front of the 2.
    array->insertObjectAtIndex(number(5), 2);
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{0, 1, 5, 2, 3, 9}));
    array->removeFirstObject();
    array->removeLastObject();
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{1, 5, 2, 3}));
    // A range is a location and a length, and length 0 removes nothing.
    array->removeObjectsInRange(1, 0);
    EXPECT_EQ(array->count(), 4u);
    // Removes the two objects at indexes 1 and 2, which are 5 and 2. Read as a start and an end,
    // the same arguments would remove only the 5.
    array->removeObjectsInRange(1, 2);
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(valueOf(array->firstObject()), 1);
    EXPECT_EQ(valueOf(array->lastObject()), 3);

    YSmartPtr<YMutableArray> empty = YMutableArray::array();
    // Removing from either end of an empty array does nothing, so callers need no count check
    // first.
    empty->removeFirstObject();
    empty->removeLastObject();
    EXPECT_EQ(empty->count(), 0u);
}

TEST_F(ArrayTest, RemoveObjectRemovesEveryEqualObject) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2, 1});
    // The argument is a new object, so matches are found with isEqual and not by address.
    array->removeObject(number(1));
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{2}));

    // The argument may be an object only the array holds.
    YSmartPtr<YMutableArray> only = arrayArrayOf({4, 4});
    // Removing a slot gives up the array's reference to the very object being searched for. That
    // object has to stay alive until the scan is over, or the second 4 would have nothing valid to
    // be compared with.
    only->removeObject(only->objectAtIndexNoRetain(0));
    EXPECT_EQ(only->count(), 0u);
}

TEST_F(ArrayTest, AddObjectsFromArray) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2});
    array->addObjectsFromArray(nullptr);
    EXPECT_EQ(array->count(), 2u);
    // When an array is added to itself, the number of objects to copy must be settled before the
    // first append; otherwise the loop would chase its own growth. The result is 1, 2, 1, 2.
    array->addObjectsFromArray(array);
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{1, 2, 1, 2}));
    array->addObjectsFromArray(YArray::arrayWithObject(number(3)));
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{1, 2, 1, 2, 3}));
}

TEST_F(ArrayTest, FilterKeepsAcceptedObjects) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2, 3, 4, 6, 7});
    // Objects for which the selector answers true stay, in their original order.
    array->filterUsingSelector(m_isEven);
    EXPECT_EQ(valuesOf(array), (std::vector<int64_t>{2, 4, 6}));
}

// Searches.

TEST_F(ArrayTest, IndexOfObject) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({5, 6, 7, 6});
    EXPECT_EQ(array->indexOfObject(number(6)), 1u);
    EXPECT_EQ(array->indexOfObject(number(8)), kYNotFound);
    // This is the largest signed 64-bit value, so it stays positive when an index is converted to
    // int64_t. Test for it by name and not with a check for a negative index.
    EXPECT_EQ(kYNotFound, 0x7FFFFFFFFFFFFFFFull);
    // The range covers indexes 2 and 3. The answer counts from the start of the array, so it is 3
    // and not 1, the position inside the range.
    EXPECT_EQ(array->indexOfObjectInRange(number(6), 2, 2), 3u);
    EXPECT_EQ(array->indexOfObjectInRange(number(5), 1, 3), kYNotFound);
    EXPECT_TRUE(array->containsObject(number(7)));
    EXPECT_FALSE(array->containsObject(number(0)));
    EXPECT_FALSE(array->containsObject(nullptr));
}

TEST_F(ArrayTest, SortedRangeSearch) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2, 2, 2, 3});
    struct Row {
        const char* name;
        int64_t value;
        uint64_t location;
        uint64_t length;
        uint32_t options;
        uint64_t expected;
    };
    // Results are array indexes even for a subrange: starting at 2, the first equal object is at
    // 2, although index 1 also matches. For an insertion the search halts at the first match it
    // meets: over indexes 0 to 4 the middle is 2, which holds a 2, so the answer is 3, between
    // equal objects but still in order. Without an option, even a value that is present answers
    // kYNotFound.
    const Row rows[] = {
        {"first equal", 2, 0, 5, kYBinarySearchingFirstEqual, 1},
        {"last equal", 2, 0, 5, kYBinarySearchingLastEqual, 3},
        {"first equal, missing", 4, 0, 5, kYBinarySearchingFirstEqual, kYNotFound},
        {"last equal, missing", 0, 0, 5, kYBinarySearchingLastEqual, kYNotFound},
        {"insertion when found is mid + 1", 2, 0, 5, kYBinarySearchingInsertionIndex, 3},
        {"insertion below all", 0, 0, 5, kYBinarySearchingInsertionIndex, 0},
        {"insertion above all", 9, 0, 5, kYBinarySearchingInsertionIndex, 5},
        {"insertion in empty range answers location", 9, 3, 0, kYBinarySearchingInsertionIndex, 3},
        {"no option", 2, 0, 5, 0, kYNotFound},
        {"first option wins", 2, 0, 5, kYBinarySearchingFirstEqual | kYBinarySearchingLastEqual, 1},
        {"first equal inside a subrange", 2, 2, 3, kYBinarySearchingFirstEqual, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(array->indexOfObjectInSortedRange(number(row.value), row.location, row.length, row.options,
                                                    m_comparator),
                  row.expected);
    }
}

TEST_F(ArrayTest, IsSorted) {
    YSmartPtr<YArray> single = YArray::arrayWithObject(number(1));
    EXPECT_TRUE(single->isSortedUsingSelector(m_comparator));
    // A single object is sorted by definition, so the comparator must not be called at all.
    EXPECT_EQ(m_comparatorTarget->m_calls, 0);
    EXPECT_TRUE(arrayArrayOf({})->isSortedUsingSelector(m_comparator));
    // Equal neighbours count as sorted; only a pair in descending order breaks the order.
    EXPECT_TRUE(arrayArrayOf({1, 2, 2, 3})->isSortedUsingSelector(m_comparator));
    EXPECT_FALSE(arrayArrayOf({1, 3, 2})->isSortedUsingSelector(m_comparator));
}

TEST_F(ArrayTest, EnumerateStopsAtTheFirstFalse) {
    EXPECT_TRUE(arrayArrayOf({})->enumerateObjectsUsingSelector(m_isEven));
    EXPECT_TRUE(arrayArrayOf({2, 4})->enumerateObjectsUsingSelector(m_isEven));
    // The enumeration of 2 and 4 has already added to the counter, so it is cleared before the
    // calls that matter here.
    m_comparatorTarget->m_calls = 0;
    EXPECT_FALSE(arrayArrayOf({2, 3, 4})->enumerateObjectsUsingSelector(m_isEven));
    // 2 is accepted and 3 rejected, which makes two calls; 4 is never asked.
    EXPECT_EQ(m_comparatorTarget->m_calls, 2);
}

// Sorting.

int64_t compareNumbers(YObject* a, YObject* b, void* context) {
    // The sort is called without a context argument, and the function then receives null.
    EXPECT_EQ(context, nullptr);
    // Only the sign carries the order. Subtraction is enough here because the test values are
    // small; the difference must fit in int64_t.
    return valueOf(a) - valueOf(b);
}

TEST_F(ArrayTest, Sorting) {
    YSmartPtr<YMutableArray> empty = YMutableArray::array();
    empty->sortUsingSelector(m_comparator);
    EXPECT_EQ(m_comparatorTarget->m_calls, 0);

    YSmartPtr<YMutableArray> three = arrayArrayOf({3, 1, 2});
    three->sortUsingSelector(m_comparator);
    EXPECT_EQ(valuesOf(three), (std::vector<int64_t>{1, 2, 3}));

    YSmartPtr<YMutableArray> withFunction = arrayArrayOf({5, -1, 4, 4, 0, 9, 2});
    withFunction->sortUsingFunction(&compareNumbers);
    EXPECT_EQ(valuesOf(withFunction), (std::vector<int64_t>{-1, 0, 2, 4, 4, 5, 9}));
}

TEST_F(ArrayTest, SortsLargeArraysOfEveryShape) {
    struct Row {
        const char* name;
        int64_t (*value)(int64_t i, int64_t n);
    };
    // Each row computes the value at index i of n, covering sorted, reversed, constant and heavily
    // repeated input. The scrambled row yields each value from 0 to 999 once, since 7919 and 1000
    // share no factor: indexes 0, 1 and 2 give 0, 919 and 838.
    const Row rows[] = {
        {"ascending", [](int64_t i, int64_t) { return i; }},
        {"descending", [](int64_t i, int64_t n) { return n - i; }},
        {"all equal", [](int64_t, int64_t) { return int64_t{7}; }},
        {"scrambled", [](int64_t i, int64_t n) { return (i * 7919) % n; }},
        {"few distinct", [](int64_t i, int64_t) { return i % 3; }},
    };
    const int64_t n = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableArray> array = YMutableArray::array();
        std::vector<int64_t> expected;
        for (int64_t i = 0; i < n; ++i) {
            array->addObject(number(row.value(i, n)));
            expected.push_back(row.value(i, n));
        }
        // The standard sort gives an independent reference. Only values are compared, so the order
        // among equal objects is not checked.
        std::sort(expected.begin(), expected.end());
        array->sortUsingSelector(m_comparator);
        EXPECT_EQ(valuesOf(array), expected);
        EXPECT_TRUE(array->isSortedUsingSelector(m_comparator));
    }
}

// Fixed slots.

TEST_F(ArrayTest, Description) {
    EXPECT_EQ(arrayText(arrayArrayOf({1, 2})->description()), "[1, 2]");
    EXPECT_EQ(arrayText(arrayArrayOf({})->description()), "[]");
    YSmartPtr<YMutableArray> nested = arrayArrayOf({1});
    // An array is an object too, so it can be an element, and its own description is placed inside
    // the outer brackets.
    nested->addObject(arrayArrayOf({2, 3}));
    nested->addObject(YMutableArray::array());
    EXPECT_EQ(arrayText(nested->description()), "[1, [2, 3], []]");
}

TEST_F(ArrayTest, ComponentsJoinedByString) {
    YSmartPtr<YString> comma = YString::stringWithUTF8String("--");
    // The separator goes only between objects: three objects take two, one takes none, and an
    // empty array gives an empty string instead of null.
    EXPECT_EQ(arrayText(arrayArrayOf({1, 2, 3})->componentsJoinedByString(comma)), "1--2--3");
    EXPECT_EQ(arrayText(arrayArrayOf({1})->componentsJoinedByString(comma)), "1");
    EXPECT_EQ(arrayText(arrayArrayOf({})->componentsJoinedByString(comma)), "");
}

TEST_F(ArrayTest, Hash) {
    EXPECT_EQ(arrayArrayOf({})->hash(), 0u);
    // The hash combines the number of objects with their own hashes by XOR, here 2 ^ 1 ^ 2 = 1.
    EXPECT_EQ(arrayArrayOf({1, 2})->hash(), 2u ^ 1u ^ 2u);
    // Arrays of six and seven objects agree because they share their first five; the results fit a
    // hash over at most five objects, with the count capped too: 5 ^ 1 ^ 2 ^ 3 ^ 4 ^ 5 = 4. Equal
    // hashes therefore don't prove equal arrays.
    EXPECT_EQ(arrayArrayOf({1, 2, 3, 4, 5, 6})->hash(), arrayArrayOf({1, 2, 3, 4, 5, 99, 100})->hash());
    EXPECT_NE(arrayArrayOf({1, 2, 3, 4, 5})->hash(), arrayArrayOf({1, 2, 3, 4, 6})->hash());
}

TEST_F(ArrayTest, Equality) {
    YSmartPtr<YMutableArray> mutableArray = arrayArrayOf({1, 2});
    YSmartPtr<YArray> immutable = YArray::arrayWithArray(mutableArray);
    // Equality must hold in both directions between a mutable and an immutable array, as it
    // depends on the contents and not on the class.
    EXPECT_TRUE(immutable->isEqual(mutableArray));
    EXPECT_TRUE(mutableArray->isEqual(immutable));
    EXPECT_FALSE(immutable->isEqual(nullptr));
    EXPECT_FALSE(immutable->isEqual(number(1)));
    EXPECT_FALSE(immutable->isEqual(arrayArrayOf({1})));
    EXPECT_FALSE(immutable->isEqual(arrayArrayOf({1, 3})));
    // Two empty arrays are equal, whatever their class or growth policy.
    EXPECT_TRUE(arrayArrayOf({})->isEqual(YSmartPtr<YArray>(new YArray())));
}

TEST_F(ArrayTest, CopiesAndTypeQueries) {
    YSmartPtr<YMutableArray> source = arrayArrayOf({1, 2});
    YSmartPtr<YObject> copy = source->copy();
    // Copying a mutable array gives the immutable class, so the copy can't be queried as a
    // YMutableArray.
    EXPECT_EQ(copy->className(), YArray_statics::typeNameVal);
    EXPECT_EQ(yQuery<YMutableArray>(copy.get()), nullptr);
    EXPECT_NE(yQuery<YArray>(copy.get()), nullptr);
    EXPECT_TRUE(copy->isEqual(source));
    // The two references belong to the source and its copy: a copy shares the objects and
    // duplicates only the slots.
    EXPECT_EQ(source->objectAtIndexNoRetain(0)->retainCount(), 2);

    YSmartPtr<YObject> copyOfImmutable = copy->copy();
    // Even an immutable array is copied into a new object instead of being handed back with
    // another reference.
    EXPECT_NE(copyOfImmutable.get(), copy.get());

    YSmartPtr<YObject> mutableCopy = copy->mutableCopy();
    EXPECT_EQ(mutableCopy->className(), YMutableArray_statics::typeNameVal);
    ASSERT_NE(yQuery<YMutableArray>(mutableCopy.get()), nullptr);
    EXPECT_NE(yQuery<YArray>(mutableCopy.get()), nullptr);
    // The mutable copy has its own slots, so adding to it leaves the source at two objects.
    yQuery<YMutableArray>(mutableCopy.get())->addObject(number(3));
    EXPECT_EQ(source->count(), 2u);

    EXPECT_EQ(valueOf(source->objectAtIndexAs<YTestNumber>(1)), 2);
    // The typed accessor checks the class and answers null on a mismatch, so its result needs a
    // check unless the class is known.
    EXPECT_EQ(source->objectAtIndexAs<YArray>(1), nullptr);
}

// Iteration.

TEST_F(ArrayTest, IteratorVisitsObjectsAppendedDuringTheLoop) {
    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2});
    YArrayIterator it(array);
    std::vector<int64_t> seen;
    // The end is tested against the current count at each step, so the 3 appended while visiting 1
    // is still reached. A loop that appends on every pass would never finish.
    while (YSmartPtr<YObject> object = it.nextObject()) {
        seen.push_back(valueOf(object));
        if (valueOf(object) == 1)
            array->addObject(number(3));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(it.nextObject(), nullptr);
}

TEST_F(ArrayTest, Enumerators) {
    YSmartPtr<YArray> immutable = YArray::arrayWithArray(arrayArrayOf({1, 2}));
    YSmartPtr<YEnumerator> e = immutable->objectEnumerator();
    EXPECT_EQ(e->className(), YArrayEnumerator_statics::typeNameVal);
    EXPECT_NE(yQuery<YEnumerator>(e.get()), nullptr);
    // The enumerator holds its own reference to the array, so the array stays alive for as long as
    // the enumerator does.
    EXPECT_EQ(immutable->retainCount(), 2);
    EXPECT_EQ(valueOf(e->nextObject()), 1);
    EXPECT_EQ(valueOf(e->nextObject()), 2);
    EXPECT_EQ(e->nextObject(), nullptr);
    e = nullptr;
    EXPECT_EQ(immutable->retainCount(), 1);

    YSmartPtr<YMutableArray> array = arrayArrayOf({1, 2, 3});
    YSmartPtr<YEnumerator> m = array->objectEnumerator();
    EXPECT_EQ(m->className(), YMutableArrayEnumerator_statics::typeNameVal);
    EXPECT_NE(yQuery<YEnumerator>(m.get()), nullptr);
    EXPECT_EQ(valueOf(m->nextObject()), 1);
    // The enumerator remembers an index, not an object. After visiting 1 it stands at index 1;
    // removing slot 0 leaves 2, 3, so the next object is 3 and the 2 is skipped.
    array->removeObjectAtIndex(0);  // 3 moves under the index
    EXPECT_EQ(valueOf(m->nextObject()), 3);
    // Appended before the end was reported, the 4 lands at index 2, which is where the enumerator
    // looks next.
    array->addObject(number(4));
    EXPECT_EQ(valueOf(m->nextObject()), 4);
    EXPECT_EQ(m->nextObject(), nullptr);
}

}  // namespace
