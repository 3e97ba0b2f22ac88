/*
 * Pins down how YNumber picks, shares, converts, compares and prints its values. Most tests are
 * table-driven: a row names a case and gives its expected result, and a loop runs it under
 * SCOPED_TRACE so that a failure shows the row's name. The small-number and boolean caches are
 * state shared by the whole process, and two tests empty them with releaseCaches. Tests that
 * compare addresses therefore hold on to the older numbers where a freed address could otherwise
 * be used again. The later tests cover equality, hash, copies and ordering, which follow different
 * rules for integer, floating and boolean kinds.
 */
#include "foundation/YNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// The smart pointer keeps the description alive until its characters have been copied into the
// returned std::string. A missing description becomes a visible marker, because building a
// std::string from a null pointer is undefined.
std::string numberDescribe(YObject* object) {
    YSmartPtr<YString> text = object->description();
    return text ? text->UTF8String() : "<null>";
}

// Holds a callable instead of a finished number, so the factory runs inside the loop, where the
// row's trace is already active.
struct KindRow {
    const char* name;
    std::function<YSmartPtr<YNumber>()> make;
    YNumberKind kind;
};

// The kind follows from the value as well as from the factory. Signed input is tested on both
// sides of the int32 limits: -2147483648 still fits Int32, while -2147483649 needs Int64. The same
// value can end in different kinds: 2147483648 becomes Int64 through numberWithInt64 but UInt32
// through numberWithUnsignedInt64. Float, double and bool keep the kind of their factory.
TEST(NumberTest, FactoriesPickTheNarrowestKind) {
    const KindRow rows[] = {
        {"int", [] { return YNumber::numberWithInt(-7); }, YNumberKindInt32},
        {"unsigned below 2^31", [] { return YNumber::numberWithUnsignedInt(0x7FFFFFFFu); }, YNumberKindInt32},
        {"unsigned 2^31", [] { return YNumber::numberWithUnsignedInt(0x80000000u); }, YNumberKindUInt32},
        {"int64 min int32", [] { return YNumber::numberWithInt64(-2147483648LL); }, YNumberKindInt32},
        {"int64 below int32", [] { return YNumber::numberWithInt64(-2147483649LL); }, YNumberKindInt64},
        {"int64 above int32", [] { return YNumber::numberWithInt64(2147483648LL); }, YNumberKindInt64},
        {"integer", [] { return YNumber::numberWithInteger(1LL << 40); }, YNumberKindInt64},
        {"uint64 0x7FFFFFFF", [] { return YNumber::numberWithUnsignedInt64(0x7FFFFFFFu); }, YNumberKindInt32},
        {"uint64 0x80000000", [] { return YNumber::numberWithUnsignedInt64(0x80000000u); },
         YNumberKindUInt32},
        {"uint64 0xFFFFFFFE", [] { return YNumber::numberWithUnsignedInt64(0xFFFFFFFEu); },
         YNumberKindUInt32},
        // All ones in 32 bits is the first value that gets the 64-bit kind.
        {"uint64 0xFFFFFFFF", [] { return YNumber::numberWithUnsignedInt64(0xFFFFFFFFu); },
         YNumberKindUInt64},
        {"uint64 2^63", [] { return YNumber::numberWithUnsignedInt64(1ULL << 63); }, YNumberKindUInt64},
        {"float", [] { return YNumber::numberWithFloat(1.5f); }, YNumberKindFloat},
        {"double", [] { return YNumber::numberWithDouble(1.5); }, YNumberKindDouble},
        {"bool", [] { return YNumber::numberWithBool(true); }, YNumberKindBool},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YNumber> n = row.make();
        // Stops the test here on a null result, since the next line dereferences it.
        ASSERT_TRUE(n);
        EXPECT_EQ(n->kind(), row.kind);
    }
}

// Checks sharing by address, not by value. 0 and 9 are found in the cache while -1 and 10 are not,
// and a small integer gives the same object whichever integer factory asks for it.
TEST(NumberTest, SmallValuesAndBooleansComeFromTheCache) {
    EXPECT_EQ(YNumber::numberWithInt(7).get(), YNumber::numberWithInt(7).get());
    EXPECT_EQ(YNumber::numberWithInt(0).get(), YNumber::numberWithUnsignedInt64(0).get());
    EXPECT_EQ(YNumber::numberWithInt(9).get(), YNumber::numberWithInt64(9).get());
    EXPECT_EQ(YNumber::numberWithInt(3).get(), YNumber::numberWithUnsignedInt(3).get());
    // Both temporaries live until the comparison is done, so the second number cannot land on the
    // address of a freed first one. Different addresses therefore really mean two objects.
    EXPECT_NE(YNumber::numberWithInt(10).get(), YNumber::numberWithInt(10).get());
    EXPECT_NE(YNumber::numberWithInt(-1).get(), YNumber::numberWithInt(-1).get());
    // A double of small whole value is not shared; handing out the cached integer would change its
    // kind.
    EXPECT_NE(YNumber::numberWithDouble(1).get(), YNumber::numberWithDouble(1).get());
    EXPECT_EQ(YNumber::numberWithBool(true).get(), YNumber::trueNumber().get());
    EXPECT_EQ(YNumber::numberWithBool(false).get(), YNumber::falseNumber().get());
    EXPECT_TRUE(YNumber::trueNumber()->boolValue());
    EXPECT_FALSE(YNumber::falseNumber()->boolValue());
}

// The old numbers are held across the release for two reasons: their counts can be read
// afterwards, and their addresses stay taken, so a newly made cache entry must differ from them.
TEST(NumberTest, ReleasedCachesAreMadeAgain) {
    YSmartPtr<YNumber> oldSeven = YNumber::numberWithInt(7);
    YSmartPtr<YNumber> oldTrue = YNumber::trueNumber();
    // Taken as a baseline while both the cache and this test hold a reference. Only the drop by
    // one matters below, not the absolute count.
    int32_t held = oldSeven->retainCount();
    YNumber::releaseCaches();
    // The cache's reference is gone; ours keeps the old number alive.
    EXPECT_EQ(oldSeven->retainCount(), held - 1);
    YNumber::releaseCaches();  // nothing left to release

    YSmartPtr<YNumber> t = YNumber::trueNumber();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->boolValue());
    EXPECT_EQ(t->kind(), YNumberKindBool);
    EXPECT_NE(t.get(), oldTrue.get());
    EXPECT_NE(YNumber::numberWithInt(7).get(), oldSeven.get());
    // The rebuilt cache shares again: two requests after the release agree with each other,
    // although neither returns the old object.
    EXPECT_EQ(YNumber::numberWithInt(7).get(), YNumber::numberWithInt(7).get());
    EXPECT_EQ(oldSeven->intValue(), 7);
}

// Several threads ask for the same small number while no cache exists, and they must all end up
// with the one object that later callers get too. A thread that published a second cache would
// leave a different address in its slot.
TEST(NumberTest, ThreadsRacingForTheFirstCacheShareOneNumber) {
    // Earlier tests in the same process may have filled the cache already, and then there would be
    // no first use to race for.
    YNumber::releaseCaches();
    constexpr int kThreads = 8;
    // Sized in advance so that each thread writes only its own element and needs no lock. The raw
    // pointers hold no reference; they are compared below but not dereferenced.
    std::vector<YNumber*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] { seen[i] = YNumber::numberWithInt(5).get(); });
    // Joining makes the threads' writes visible here, so the slots may be read only after this
    // loop.
    for (std::thread& t : threads)
        t.join();
    for (YNumber* n : seen)
        EXPECT_EQ(n, YNumber::numberWithInt(5).get());
}

// One number with the result expected from each accessor. The i64 column also serves integerValue,
// and d serves floatValue after narrowing to float.
struct ConversionRow {
    const char* name;
    std::function<YSmartPtr<YNumber>()> make;
    bool b;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double d;
};

// Integer kinds convert by bits: 0x100000005 keeps 5 in 32 bits, and -1 widens to all ones.
// Floating kinds drop the fraction first, so -3.9 gives -3 and, as uint32, 0xFFFFFFFD. boolValue
// looks at the floating value before truncation, which is why 0.25 is true although each integer
// accessor returns 0.
TEST(NumberTest, AccessorsConvertFromEveryKind) {
    // One more than the largest int64, and exact as a double. Signed accessors stop at their
    // maximum, while the unsigned 64-bit one returns 2^63 itself. The uint32 result of all ones is
    // the low half of the saturated int64, 0x7FFFFFFFFFFFFFFF.
    const double kTwo63 = 9223372036854775808.0;
    const ConversionRow rows[] = {
        {"false", [] { return YNumber::falseNumber(); }, false, 0, 0, 0, 0, 0},
        {"true", [] { return YNumber::trueNumber(); }, true, 1, 1, 1, 1, 1},
        {"int32 -1 sign-extends", [] { return YNumber::numberWithInt(-1); }, true, -1, 0xFFFFFFFFu, -1, ~0ULL,
         -1},
        {"int64 keeps its low 32 bits", [] { return YNumber::numberWithInt64(0x100000005LL); }, true, 5, 5,
         0x100000005LL, 0x100000005ULL, 4294967301.0},
        {"uint32 zero-extends", [] { return YNumber::numberWithUnsignedInt(3000000000u); }, true,
         static_cast<int32_t>(3000000000u), 3000000000u, 3000000000LL, 3000000000ULL, 3e9},
        {"uint64 all ones", [] { return YNumber::numberWithUnsignedInt64(~0ULL); }, true, -1, 0xFFFFFFFFu, -1,
         ~0ULL, 18446744073709551615.0},
        {"double truncates toward zero", [] { return YNumber::numberWithDouble(-3.9); }, true, -3,
         static_cast<uint32_t>(-3), -3, static_cast<uint64_t>(-3LL), -3.9},
        {"float truncates toward zero", [] { return YNumber::numberWithFloat(3.75f); }, true, 3, 3, 3, 3,
         3.75},
        {"double 0.25 is true", [] { return YNumber::numberWithDouble(0.25); }, true, 0, 0, 0, 0, 0.25},
        {"double 0.0 is false", [] { return YNumber::numberWithDouble(0.0); }, false, 0, 0, 0, 0, 0.0},
        // Unsigned 64 bits from 2^63 on convert exactly instead of through signed 64 bits.
        {"double 2^63", [kTwo63] { return YNumber::numberWithDouble(kTwo63); }, true,
         std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu, std::numeric_limits<int64_t>::max(), 1ULL << 63,
         kTwo63},
    };
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YNumber> n = row.make();
        EXPECT_EQ(n->boolValue(), row.b);
        EXPECT_EQ(n->intValue(), row.i32);
        EXPECT_EQ(n->unsignedIntValue(), row.u32);
        EXPECT_EQ(n->int64Value(), row.i64);
        EXPECT_EQ(n->integerValue(), row.i64);
        EXPECT_EQ(n->unsignedInt64Value(), row.u64);
        // These two macros allow a few units in the last place, which suits values such as -3.9
        // that have no exact binary form.
        EXPECT_DOUBLE_EQ(n->doubleValue(), row.d);
        EXPECT_FLOAT_EQ(n->floatValue(), static_cast<float>(row.d));
    }
}

// A plain C++ cast of an out-of-range floating value to an integer is undefined, so these results
// depend on YNumber checking the range itself. 1e30 is beyond even 2^64, about 1.8e19, and reaches
// the maximum of each type tested.
TEST(NumberTest, FloatingValuesOutsideTheIntegerRangeSaturate) {
    YSmartPtr<YNumber> big = YNumber::numberWithDouble(1e30);
    EXPECT_EQ(big->intValue(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(big->int64Value(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(big->unsignedInt64Value(), std::numeric_limits<uint64_t>::max());
    YSmartPtr<YNumber> small = YNumber::numberWithFloat(-1e30f);
    EXPECT_EQ(small->intValue(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(small->int64Value(), std::numeric_limits<int64_t>::min());
    // NaN lies in no integer range and gives 0, yet it counts as true, just as NaN != 0 holds in
    // C++.
    YSmartPtr<YNumber> nan = YNumber::numberWithDouble(std::nan(""));
    EXPECT_EQ(nan->intValue(), 0);
    EXPECT_EQ(nan->int64Value(), 0);
    EXPECT_TRUE(nan->boolValue());
    // unsignedIntValue goes through 64 bits first, so -1.0 keeps all ones.
    EXPECT_EQ(YNumber::numberWithFloat(-1.0f)->unsignedIntValue(), 0xFFFFFFFFu);
}

// Two numbers made separately for each row, with one expected answer that must hold in both
// directions.
struct EqualityRow {
    const char* name;
    std::function<YSmartPtr<YNumber>()> a;
    std::function<YSmartPtr<YNumber>()> b;
    bool equal;
};

// Integer kinds are equal when their 64-bit patterns match, so unsigned all ones equals -1. Float
// and double compare with each other by value, but 1 and 1.0 are unequal because they belong to
// different groups. Booleans equal only booleans here: true is not 1. NaN equals no other NaN, as
// in IEEE arithmetic.
TEST(NumberTest, EqualityIsByValueWithinIntegerAndWithinFloatingKinds) {
    const EqualityRow rows[] = {
        {"int64 and uint64 of one value", [] { return YNumber::numberWithInt64(1LL << 40); },
         [] { return YNumber::numberWithUnsignedInt64(1ULL << 40); }, true},
        {"uint32 and int64", [] { return YNumber::numberWithUnsignedInt(3000000000u); },
         [] { return YNumber::numberWithInt64(3000000000LL); }, true},
        {"uint64 all ones and int32 -1", [] { return YNumber::numberWithUnsignedInt64(~0ULL); },
         [] { return YNumber::numberWithInt(-1); }, true},
        {"float and double 0.5", [] { return YNumber::numberWithFloat(0.5f); },
         [] { return YNumber::numberWithDouble(0.5); }, true},
        {"int32 1 and double 1.0", [] { return YNumber::numberWithInt(1); },
         [] { return YNumber::numberWithDouble(1.0); }, false},
        {"true and int32 1", [] { return YNumber::trueNumber(); }, [] { return YNumber::numberWithInt(1); },
         false},
        {"true and true", [] { return YNumber::trueNumber(); }, [] { return YNumber::numberWithBool(true); },
         true},
        {"different integers", [] { return YNumber::numberWithInt(12); },
         [] { return YNumber::numberWithInt(13); }, false},
        {"NaN", [] { return YNumber::numberWithDouble(std::nan("")); },
         [] { return YNumber::numberWithDouble(std::nan("")); }, false},
    };
    for (const EqualityRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YNumber> a = row.a();
        YSmartPtr<YNumber> b = row.b();
        // Checked both ways, because the two sides may have different kinds and equality has to be
        // symmetric.
        EXPECT_EQ(a->isEqual(b), row.equal);
        EXPECT_EQ(b->isEqual(a), row.equal);
    }
    YSmartPtr<YNumber> n = YNumber::numberWithInt(20);
    EXPECT_FALSE(n->isEqual(nullptr));
    EXPECT_TRUE(n->isEqual(n));
    // The string reads the same as the number's description, but an object of another class is
    // unequal.
    YSmartPtr<YString> text = YString::stringWithUTF8String("20");
    EXPECT_FALSE(n->isEqual(text));
}

// Integers hash to their value widened to 64 bits, so -1 gives all ones, and booleans hash to 1 or
// 0.
TEST(NumberTest, HashByKind) {
    EXPECT_EQ(YNumber::trueNumber()->hash(), 1u);
    EXPECT_EQ(YNumber::falseNumber()->hash(), 0u);
    EXPECT_EQ(YNumber::numberWithInt(-1)->hash(), ~0ULL);
    EXPECT_EQ(YNumber::numberWithInt(42)->hash(), 42u);
    // uint32 sign-extends like int32, so it differs from the equal int64.
    EXPECT_EQ(YNumber::numberWithUnsignedInt(3000000000u)->hash(),
              static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(3000000000u))));
    EXPECT_EQ(YNumber::numberWithInt64(3000000000LL)->hash(), 3000000000ULL);
    EXPECT_EQ(YNumber::numberWithUnsignedInt64(~0ULL)->hash(), ~0ULL);
    // Floating kinds hash to their own IEEE bit pattern. For 1.5f the exponent field is 127 and
    // the top fraction bit is set, giving 0x3FC00000; a double uses its 64-bit pattern instead.
    EXPECT_EQ(YNumber::numberWithFloat(1.5f)->hash(), 0x3FC00000u);
    EXPECT_EQ(YNumber::numberWithDouble(1.5)->hash(), 0x3FF8000000000000ULL);
}

// Booleans print as words, and floating kinds with six decimals in the manner of printf's %f, so
// -2.25 becomes -2.250000. The uint64 row shows that all ones prints as unsigned, although compare
// treats it as -1.
TEST(NumberTest, DescriptionByKind) {
    const struct {
        const char* name;
        YSmartPtr<YNumber> number;
        const char* text;
    } rows[] = {
        {"true", YNumber::trueNumber(), "true"},
        {"false", YNumber::falseNumber(), "false"},
        {"int32", YNumber::numberWithInt(-5), "-5"},
        {"int64", YNumber::numberWithInt64(-2147483649LL), "-2147483649"},
        {"uint32", YNumber::numberWithUnsignedInt(2147483648u), "2147483648"},
        {"uint64", YNumber::numberWithUnsignedInt64(~0ULL), "18446744073709551615"},
        {"float", YNumber::numberWithFloat(1.5f), "1.500000"},
        {"double", YNumber::numberWithDouble(-2.25), "-2.250000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(numberDescribe(row.number), row.text);
    }
}

TEST(NumberTest, CopiesAreNewNumbersOfTheSameKind) {
    YSmartPtr<YNumber> seven = YNumber::numberWithInt(7);
    // The temporary returned by copy() lives until the end of this statement, long enough for the
    // new holder to take its own reference.
    YSmartPtr<YNumber> copy = yQueryPtr<YNumber>(seven->copy().get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), seven.get());
    EXPECT_EQ(copy->kind(), YNumberKindInt32);
    EXPECT_TRUE(copy->isEqual(seven));

    YSmartPtr<YNumber> big = YNumber::numberWithUnsignedInt64(1ULL << 63);
    YSmartPtr<YNumber> mutableCopy = yQueryPtr<YNumber>(big->mutableCopy().get());
    ASSERT_TRUE(mutableCopy);
    EXPECT_EQ(mutableCopy->kind(), YNumberKindUInt64);
    EXPECT_EQ(mutableCopy->unsignedInt64Value(), 1ULL << 63);

    // Even a boolean is duplicated, so a true value need not be the object trueNumber() returns.
    // Test boolValue or isEqual, not the address.
    YSmartPtr<YNumber> t = yQueryPtr<YNumber>(YNumber::trueNumber()->copy().get());
    EXPECT_NE(t.get(), YNumber::trueNumber().get());
    EXPECT_TRUE(t->isEqual(YNumber::trueNumber()));
}

// compare returns -1, 0 or 1. With a floating operand the fraction counts, so 1 is below 1.5.
// Unlike isEqual it crosses the groups: 2.0 against 2 gives 0, although isEqual tells an integer
// from a double.
TEST(NumberTest, CompareAndKindTests) {
    EXPECT_EQ(YNumber::numberWithInt(1)->compare(YNumber::numberWithDouble(1.5)), -1);
    EXPECT_EQ(YNumber::numberWithDouble(2.0)->compare(YNumber::numberWithInt(2)), 0);
    EXPECT_EQ(YNumber::numberWithInt64(1LL << 40)->compare(YNumber::numberWithInt(3)), 1);
    // Integer kinds compare as signed 64 bits: all ones is -1.
    EXPECT_EQ(YNumber::numberWithUnsignedInt64(~0ULL)->compare(YNumber::numberWithInt(0)), -1);
    EXPECT_TRUE(YNumber::numberWithUnsignedInt(3000000000u)->isIntegerKind());
    EXPECT_FALSE(YNumber::trueNumber()->isIntegerKind());
    EXPECT_TRUE(YNumber::numberWithFloat(1)->isFloatingKind());
    EXPECT_FALSE(YNumber::numberWithInt(1)->isFloatingKind());
}

TEST(NumberTest, TypeQuery) {
    YSmartPtr<YNumber> n = YNumber::numberWithInt(3);
    EXPECT_STREQ(n->className(), "YNumber");
    EXPECT_EQ(yQuery<YNumber>(n.get()), n.get());
    EXPECT_EQ(yQuery<YObject>(n.get()), static_cast<YObject*>(n.get()));
}

}  // namespace
