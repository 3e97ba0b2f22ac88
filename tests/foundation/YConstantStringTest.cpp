/*
 * Checks that string objects for literals are keyed by the literal's address and not by its text:
 * one address gives one object, and equal text at two addresses gives two equal ones. Some tests
 * go through yConstantString and YSTR; the others fill a YConstantStringTable of their own, so
 * that count, capacity and key order start from nothing. The table holds the strings it makes,
 * which is why raw pointers can still be compared after the smart pointers are gone.
 */
#include "foundation/YConstantString.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/YString.h"

namespace {

TEST(ConstantStringTest, SameLiteralAddressGivesTheSameObject) {
    static const char kLiteral[] = "constant-string-test";
    YSmartPtr<YString> a = yConstantString(kLiteral);
    YSmartPtr<YString> b = yConstantString(kLiteral);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_STREQ(a->UTF8String(), "constant-string-test");
    // Held by the table and by a and b.
    EXPECT_GE(a->retainCount(), 3);
}

TEST(ConstantStringTest, EqualTextAtTwoAddressesGivesTwoEqualObjects) {
    static const char kFirst[] = "same text";
    static const char kSecond[] = "same text";
    // Two named arrays must lie at different addresses, while two equal string literals may share
    // storage. Without this the test could compare one address with itself.
    ASSERT_NE(static_cast<const void*>(kFirst), static_cast<const void*>(kSecond));
    YSmartPtr<YString> a = yConstantString(kFirst);
    YSmartPtr<YString> b = yConstantString(kSecond);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(YObject::isEqualObjects(a, b));
}

TEST(ConstantStringTest, MacroTakesLiterals) {
    YSmartPtr<YString> a = YSTR("macro literal");
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->UTF8String(), "macro literal");
    // One use site, one literal: the same object every time round.
    YString* seen[2] = {};
    for (YString*& slot : seen)
        slot = YSTR("loop literal").get();
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(ConstantStringTest, NullAndInvalidLiteralsGiveNull) {
    EXPECT_FALSE(yConstantString(nullptr));
    static const char kInvalid[] = "\xff\xfe bad";
    // A fresh table, so a count of 0 shows that the failed conversion left no entry; the byte 0xFF
    // cannot occur in UTF-8.
    YConstantStringTable table;
    EXPECT_FALSE(table.stringForLiteral(kInvalid));
    EXPECT_EQ(table.count(), 0);
}

TEST(ConstantStringTest, DescendingAddressesKeepTheKeysSorted) {
    // Static storage starts zeroed, so writing one character leaves a terminated string, and rows
    // of one array make index order the same as address order.
    static char texts[20][4];
    YConstantStringTable table;
    std::vector<YString*> made(20);
    for (int i = 19; i >= 0; --i) {
        texts[i][0] = static_cast<char>('a' + i);
        made[i] = table.stringForLiteral(texts[i]).get();
        ASSERT_TRUE(made[i]);
        // Each insertion goes to index 0.
        EXPECT_EQ(table.keyAtIndex(0), texts[i]);
    }
    ASSERT_EQ(table.count(), 20);
    for (uint64_t i = 1; i < 20; ++i)
        EXPECT_LT(table.keyAtIndex(i - 1), table.keyAtIndex(i));
    for (int i = 0; i < 20; ++i) {
        YSmartPtr<YString> again = table.stringForLiteral(texts[i]);
        EXPECT_EQ(again.get(), made[i]);
        EXPECT_EQ(again->characterAtIndex(0), static_cast<char16_t>('a' + i));
    }
    EXPECT_EQ(table.count(), 20);
}

TEST(ConstantStringTest, KeyArrayGrowsByPowersOfTwo) {
    struct Row {
        int literals;
        uint64_t capacity;
    };
    const Row rows[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}};
    static char texts[17][3];
    YConstantStringTable table;
    EXPECT_EQ(table.capacity(), 0u);
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.literals);
        // made carries over from row to row, so the row {9, 16} adds one literal, the ninth, which
        // no longer fits in 8 keys.
        for (; made < row.literals; ++made) {
            texts[made][0] = static_cast<char>('A' + made);
            ASSERT_TRUE(table.stringForLiteral(texts[made]));
        }
        EXPECT_EQ(table.count(), row.literals);
        EXPECT_EQ(table.capacity(), row.capacity);
    }
    // Asking again for known literals changes nothing.
    for (int i = 0; i < made; ++i)
        ASSERT_TRUE(table.stringForLiteral(texts[i]));
    EXPECT_EQ(table.count(), 17);
    EXPECT_EQ(table.capacity(), 32u);
}

TEST(ConstantStringTest, ThreadsAskingForANewLiteralGetTheSameObject) {
    static char texts[64][8];
    for (int i = 0; i < 64; ++i)
        snprintf(texts[i], sizeof texts[i], "t%d", i);
    YConstantStringTable table;
    constexpr int kThreads = 4;
    std::vector<std::vector<YString*>> seen(kThreads, std::vector<YString*>(64));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it. Starting points lie 16 apart, so
        // thread 3 begins at texts[48] and comes round to texts[0] at i = 16; a thread writes only
        // its own seen[t].
        threads.emplace_back([&, t] {
            for (int i = 0; i < 64; ++i)
                seen[t][i] = table.stringForLiteral(texts[(i + t * 16) % 64]).get();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 256 requests for 64 addresses must leave 64 entries: two threads racing on one new literal
    // may not both insert it.
    EXPECT_EQ(table.count(), 64);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(seen[t][i], table.stringForLiteral(texts[(i + t * 16) % 64]).get());
    }
}

}  // namespace
