/*
 * Checks the data classes: immutable data, views on a part of it, and mutable data with its growth
 * policy, together with hexadecimal text and reading from files and streams. Immutable data
 * copies, adopts or borrows its bytes when it is made; a view shares bytes only where an immutable
 * owner keeps them. Mutable data fits its capacity to its length on a change, unless a flag keeps
 * the room it has, so many tests check both side by side. Much of the code runs tables of rows,
 * and some carry state from one row to the next.
 */
#include "foundation/YData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/YDataPrivate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

// Null text and empty text both come out as "", so a test that must tell them apart has to check
// the pointer itself.
std::string dataText(YString* s) {
    const char* utf8 = s ? s->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

std::string describe(YObject* obj) {
    YSmartPtr<YString> d = obj->description();
    return dataText(d);
}

// Copies the bytes so that two data can be compared as vectors and printed on failure. Empty data
// may give null bytes, and null with a length of 0 is a valid empty range.
std::vector<uint8_t> contents(YData* data) {
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

// --- immutable data

TEST(YDataTest, DataWithBytesCopies) {
    uint8_t source[] = {1, 2, 3};
    YSmartPtr<YData> data = YData::dataWithBytes(source, 3);
    source[0] = 9;
    EXPECT_EQ(contents(data), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(data->bytes(), static_cast<const void*>(source));
    EXPECT_EQ(std::string(data->className()), "YConstData");
}

TEST(YDataTest, EmptyDataHasNoBytes) {
    uint8_t byte = 7;
    // A null source makes the data empty whatever length is given. Mutable data differs:
    // appendBytes with null and 5 adds five unwritten bytes.
    EXPECT_EQ(YData::dataWithBytes(nullptr, 5)->bytes(), nullptr);
    EXPECT_EQ(YData::dataWithBytes(nullptr, 5)->length(), 0u);
    EXPECT_EQ(YData::dataWithBytes(&byte, 0)->bytes(), nullptr);
    EXPECT_EQ(YData::dataWithBytes(&byte, 0)->length(), 0u);
}

TEST(YDataTest, NoCopyAdoptsOrBorrows) {
    // A buffer to be adopted has to come from yMalloc, since the data frees it when it goes.
    auto* owned = static_cast<uint8_t*>(yMalloc(4));
    memcpy(owned, "abcd", 4);
    {
        YSmartPtr<YData> adopted = YData::dataWithBytesNoCopy(owned, 4);
        EXPECT_EQ(adopted->bytes(), owned);  // freed with the object (checked by the leak checker)
    }
    uint8_t borrowed[] = {5, 6};
    {
        // The false leaves ownership with the caller, who must keep the buffer alive for as long
        // as the data is used.
        YSmartPtr<YData> external = YData::dataWithBytesNoCopy(borrowed, 2, false);
        EXPECT_EQ(external->bytes(), borrowed);
    }
    EXPECT_EQ(borrowed[0], 5);  // a stack buffer: freeing it would have crashed
    // An empty request adopts nothing; the caller still owns the buffer.
    auto* kept = static_cast<uint8_t*>(yMalloc(1));
    EXPECT_EQ(YData::dataWithBytesNoCopy(kept, 0)->bytes(), nullptr);
    yFree(kept);
}

TEST(YDataTest, GetBytesCopiesAtMostTheLength) {
    YSmartPtr<YData> data = YData::dataWithBytes("xyz", 3);
    char out[8];
    // The dashes mark bytes that getBytes left alone: asked for 8 it writes the 3 it has, asked
    // for 2 it writes just 2.
    memset(out, '-', sizeof out);
    data->getBytes(out, sizeof out);
    EXPECT_EQ(std::string(out, sizeof out), "xyz-----");
    memset(out, '-', sizeof out);
    data->getBytes(out, 2);
    EXPECT_EQ(std::string(out, 3), "xy-");
    data->getBytes(nullptr, 3);  // copies nothing
}

TEST(YDataTest, SubdataCopiesTheRange) {
    YSmartPtr<YData> data = YData::dataWithBytes("0123456789", 10);
    YSmartPtr<YData> sub = data->subdataWithRange(2, 3);
    EXPECT_EQ(std::string(static_cast<const char*>(sub->bytes()), sub->length()), "234");
    EXPECT_EQ(std::string(sub->className()), "YConstData");
    EXPECT_EQ(data->subdataWithRange(4, 0)->length(), 0u);
    // Out-of-range requests are clipped to the data.
    EXPECT_EQ(data->subdataWithRange(8, 100)->length(), 2u);
    EXPECT_EQ(data->subdataWithRange(100, 1)->length(), 0u);
}

// Views share only storage that can neither change nor go: an owning YConstData's. They keep it
// alive when every other holder has let go (the address sanitizer sees a read of freed bytes).
TEST(YDataTest, SharedSubdataViewsOnlyOwnedImmutableBytes) {
    YSmartPtr<YData> owner = YData::dataWithBytes("0123456789", 10);
    const auto* base = static_cast<const uint8_t*>(owner->bytes());
    YSmartPtr<YData> view = yDataSharedSubdata(owner, 2, 6);
    EXPECT_EQ(view->bytes(), base + 2);
    // A view answers to YData alone of these three types, so a YConstData query is no test for
    // whether the bytes can change.
    EXPECT_EQ(yQuery<YConstData>(view.get()), nullptr);
    EXPECT_EQ(yQuery<YMutableData>(view.get()), nullptr);
    EXPECT_EQ(yQuery<YData>(view.get()), view.get());
    // A view of the view shares the same bytes and holds the first owner, not the view.
    YSmartPtr<YData> inner = yDataSharedSubdata(view, 1, 100);
    // Ranges count from the start of the view: 1 within a view that begins at 2 is base + 3. The
    // view has 6 bytes, so the length 100 is cut to 5.
    EXPECT_EQ(inner->bytes(), base + 3);
    EXPECT_EQ(inner->length(), 5u);
    owner = nullptr;
    view = nullptr;
    EXPECT_EQ(std::string(static_cast<const char*>(inner->bytes()), inner->length()), "34567");
    EXPECT_TRUE(inner->isEqual(YData::dataWithBytes("34567", 5)));
    // Copies and subdata of a view are new YConstData of their own, as for any data.
    EXPECT_EQ(std::string(inner->subdataWithRange(1, 2)->className()), "YConstData");
    EXPECT_NE(yQuery<YData>(inner->copy().get())->bytes(), inner->bytes());

    // Mutable data could change under a view: its bytes are copied.
    YSmartPtr<YMutableData> changing = YMutableData::dataWithBytes("abcdef", 6);
    YSmartPtr<YData> copied = yDataSharedSubdata(changing, 1, 3);
    EXPECT_EQ(std::string(copied->className()), "YConstData");
    // Two ways to spoil a view: the bytes are overwritten in place, then the length of 100000
    // forces other storage. The copy still reads "bcd".
    memcpy(changing->mutableBytes(), "XXXXXX", 6);
    changing->setLength(100000);
    EXPECT_EQ(std::string(static_cast<const char*>(copied->bytes()), copied->length()), "bcd");

    // Immutable data over a buffer it does not own: the buffer may go before any view, so copied.
    char borrowed[] = "borrowed";
    YSmartPtr<YData> external = YData::dataWithBytesNoCopy(borrowed, 8, false);
    YSmartPtr<YData> fromExternal = yDataSharedSubdata(external, 0, 8);
    EXPECT_NE(fromExternal->bytes(), static_cast<const void*>(borrowed));
    EXPECT_EQ(std::string(fromExternal->className()), "YConstData");

    // Empty and clipped ranges, null data.
    YSmartPtr<YData> some = YData::dataWithBytes("xyz", 3);
    EXPECT_EQ(yDataSharedSubdata(some, 1, 0)->length(), 0u);
    EXPECT_EQ(yDataSharedSubdata(some, 1, 0)->bytes(), nullptr);
    EXPECT_EQ(yDataSharedSubdata(some, 5, 2)->length(), 0u);
    EXPECT_EQ(yDataSharedSubdata(some, 2, 9)->length(), 1u);
    EXPECT_EQ(yDataSharedSubdata(YData::dataWithBytes(nullptr, 0), 0, 1)->length(), 0u);
    EXPECT_FALSE(yDataSharedSubdata(nullptr, 0, 1));
}

TEST(YDataTest, TypeQueries) {
    YSmartPtr<YData> immutable = YData::dataWithBytes("a", 1);
    YSmartPtr<YMutableData> mutableData = YMutableData::data();
    EXPECT_EQ(yQuery<YData>(immutable.get()), immutable.get());
    EXPECT_NE(yQuery<YConstData>(immutable.get()), nullptr);
    // Immutable and mutable data are siblings under YData, so neither answers a query for the
    // other, and a plain YData pointer does not tell whether its bytes may change.
    EXPECT_EQ(yQuery<YMutableData>(immutable.get()), nullptr);
    EXPECT_NE(yQuery<YData>(mutableData.get()), nullptr);
    EXPECT_EQ(yQuery<YConstData>(mutableData.get()), nullptr);
    EXPECT_NE(yQuery<YObject>(mutableData.get()), nullptr);
}

// --- equality, hash, description, copies

TEST(YDataTest, EqualityIsByBytes) {
    YSmartPtr<YData> a = YData::dataWithBytes("abc", 3);
    YSmartPtr<YMutableData> b = YMutableData::dataWithBytes("abc", 3);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_TRUE(b->isEqual(a));
    // Objects that are equal must have equal hashes, or a hashed collection would miss one when
    // given the other; that holds across the immutable and mutable kinds.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(YData::dataWithBytes("abd", 3)));
    EXPECT_FALSE(a->isEqual(YData::dataWithBytes("ab", 2)));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(YString::stringWithUTF8String("abc")));
}

TEST(YDataTest, EmptyDataWithAndWithoutStorageAreEqual) {
    YSmartPtr<YData> none = YData::dataWithBytes(nullptr, 0);
    YSmartPtr<YMutableData> storage = YMutableData::dataWithBytes("abc", 3);
    storage->setLength(0);
    // Setting the length to 0 keeps a block, so the two operands differ in storage, null against
    // not null, and agree only in length.
    ASSERT_NE(storage->bytes(), nullptr);
    EXPECT_TRUE(none->isEqual(storage));
    EXPECT_TRUE(storage->isEqual(none));
    EXPECT_EQ(none->hash(), 0u);
    EXPECT_EQ(storage->hash(), 0u);
}

TEST(YDataTest, HashXorsLeadingWordsAndLength) {
    struct Row {
        const char* name;
        uint64_t length;
    };
    // A word is 8 bytes and at most 16 of them are read. Length 17 takes the words at 0 and 8 and
    // leaves byte 16 out; length 7 has no whole word, so its hash is 7. Lengths 128 and 200 read
    // the same 16 words and differ by the length that is mixed in.
    const Row rows[] = {
        {"shorter than a word hashes to its length", 7},
        {"one word", 8},
        {"two words and a tail", 17},
        {"exactly sixteen words", 128},
        {"only sixteen words are read", 200},
    };
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t expected = row.length;
        for (uint64_t w = 0; w < std::min<uint64_t>(row.length / 8, 16); ++w) {
            uint64_t word;
            memcpy(&word, bytes.data() + w * 8, 8);
            expected ^= word;
        }
        EXPECT_EQ(YData::dataWithBytes(bytes.data(), row.length)->hash(), expected);
    }
    // Bytes beyond the first 128 do not change the hash.
    std::vector<uint8_t> changed = bytes;
    // Two data of one length that differ only past byte 127 collide, so equal hashes do not prove
    // equality.
    changed[150] ^= 0xFF;
    EXPECT_EQ(YData::dataWithBytes(bytes.data(), 200)->hash(),
              YData::dataWithBytes(changed.data(), 200)->hash());
}

// 63 bytes are still printed in full and 64 are the first to be summed up. The digits are upper
// case here, while hexString gives lower case, so the two texts are not interchangeable.
TEST(YDataTest, Descriptions) {
    const uint8_t three[] = {0x01, 0x02, 0xFF};
    EXPECT_EQ(describe(YData::dataWithBytes(three, 3)), "<data: 0102FF>");
    EXPECT_EQ(describe(YData::dataWithBytes(nullptr, 0)), "<data: >");

    std::vector<uint8_t> bytes(64, 0xAB);
    std::string expected63 = "<data: ";
    for (int i = 0; i < 63; ++i)
        expected63 += "AB";
    expected63 += ">";
    EXPECT_EQ(describe(YData::dataWithBytes(bytes.data(), 63)), expected63);
    EXPECT_EQ(describe(YData::dataWithBytes(bytes.data(), 64)),
              "<data: huge amount (64) of uninteresting bytes>");
    EXPECT_EQ(describe(YMutableData::dataWithBytes(bytes.data(), 64)),
              "<data: huge amount (64) of uninteresting bytes>");
}

TEST(YDataTest, CopiesAreNewObjectsOfTheRightKind) {
    YSmartPtr<YData> immutable = YData::dataWithBytes("abc", 3);
    YSmartPtr<YMutableData> mutableData = YMutableData::dataWithBytes("abc", 3);
    for (YData* source : {immutable.get(), static_cast<YData*>(mutableData.get())}) {
        YSmartPtr<YObject> copy = source->copy();
        YSmartPtr<YObject> mutableCopy = source->mutableCopy();
        ASSERT_TRUE(copy && mutableCopy);
        // An immutable data could hand out itself as its copy; the test fixes that it does not,
        // and that the copy has bytes of its own.
        EXPECT_NE(copy.get(), static_cast<YObject*>(source));
        EXPECT_NE(yQuery<YConstData>(copy.get()), nullptr);
        EXPECT_NE(yQuery<YMutableData>(mutableCopy.get()), nullptr);
        EXPECT_TRUE(source->isEqual(copy));
        EXPECT_TRUE(source->isEqual(mutableCopy));
        EXPECT_NE(yQuery<YData>(copy.get())->bytes(), source->bytes());
    }
}

// --- search

TEST(YDataTest, RangeOfBytes) {
    YSmartPtr<YData> data = YData::dataWithBytes("abcabcxyz", 9);
    struct Row {
        const char* name;
        const char* pattern;
        uint64_t options;
        YRange range;
        YRange expected;
    };
    // A range is a location and a length, and a match is counted from the start of the data: "bc"
    // searched in {2, 7} is found at 4. An empty pattern matches at the location with length 0,
    // but not at location 10, past the 9 bytes. The anchored option tries two places only, the
    // start and then the end of the range. In {2, 4}, which is "cabc", "bc" fails at 2 and matches
    // at 2 + 4 - 2 = 4; "ca" in {0, 9} stands in the middle and is not found.
    const Row rows[] = {
        {"first match", "bc", 0, {0, 9}, {1, 2}},
        {"search starts at the range", "bc", 0, {2, 7}, {4, 2}},
        {"match must end inside the range", "xyz", 0, {0, 8}, {kYNotFound, 0}},
        {"last possible offset", "xyz", 0, {0, 9}, {6, 3}},
        {"absent", "q", 0, {0, 9}, {kYNotFound, 0}},
        {"empty pattern matches at the location", "", 0, {3, 2}, {3, 0}},
        {"range beyond the data", "a", 0, {5, 5}, {kYNotFound, 0}},
        {"location beyond the data", "", 0, {10, 0}, {kYNotFound, 0}},
        {"pattern longer than the range", "abcabc", 0, {0, 5}, {kYNotFound, 0}},
        {"anchored at the start", "abc", YDataAnchoredSearch, {0, 9}, {0, 3}},
        {"anchored falls back to the end", "xyz", YDataAnchoredSearch, {0, 9}, {6, 3}},
        {"anchored end of a shorter range", "bc", YDataAnchoredSearch, {2, 4}, {4, 2}},
        {"anchored ignores the middle", "ca", YDataAnchoredSearch, {0, 9}, {kYNotFound, 0}},
        {"other option bits mean nothing", "bc", 1 | 4 | 8, {0, 9}, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YRange found = data->rangeOfBytes(row.pattern, strlen(row.pattern), row.options, row.range);
        EXPECT_EQ(found.location, row.expected.location);
        EXPECT_EQ(found.length, row.expected.length);
    }
}

TEST(YDataTest, RangeOfBytesInDataAndOfData) {
    YSmartPtr<YData> data = YData::dataWithBytes("hello world", 11);
    YRange whole = data->rangeOfBytesInData("wor", 3, 0);
    EXPECT_EQ(whole.location, 6u);
    EXPECT_EQ(whole.length, 3u);
    YRange viaData = data->rangeOfData(YData::dataWithBytes("o", 1), 0, YRange{5, 6});
    EXPECT_EQ(viaData.location, 7u);
    EXPECT_EQ(viaData.length, 1u);
    YSmartPtr<YData> empty = YData::dataWithBytes(nullptr, 0);
    EXPECT_EQ(empty->rangeOfBytesInData("a", 1, 0).location, kYNotFound);
    EXPECT_EQ(empty->rangeOfBytesInData("", 0, 0).location, 0u);
}

// --- hexadecimal text

TEST(YDataTest, HexStringIsLowerCase) {
    const uint8_t bytes[] = {0xAB, 0x01};
    EXPECT_EQ(dataText(YData::dataWithBytes(bytes, 2)->hexString()), "ab01");
    EXPECT_EQ(dataText(YData::dataWithBytes(nullptr, 0)->hexString()), "");
    // Longer than one chunk of the builder.
    std::vector<uint8_t> many(300);
    std::string expected;
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<uint8_t>(i);
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(many[i]));
        expected += pair;
    }
    EXPECT_EQ(dataText(YData::dataWithBytes(many.data(), many.size())->hexString()), expected);
}

TEST(YDataTest, DataWithHexString) {
    struct Row {
        const char* name;
        const char* input;
        bool valid;
        std::vector<uint8_t> expected;
    };
    // A bad row must give null, not the pairs read before the fault: "0011zz" has two good ones.
    // The characters / : @ ` stand right before 0, after 9, before A and before a in ASCII, where
    // a range check that is off by one would let them in. Bytes above 127 are negative where char
    // is signed, which matters if a character indexes a table.
    const Row rows[] = {
        {"upper case", "AB01", true, {0xAB, 0x01}},
        {"lower case", "ab01", true, {0xAB, 0x01}},
        {"mixed case", "aBcD", true, {0xAB, 0xCD}},
        {"empty text gives empty data", "", true, {}},
        {"odd length", "ABC", false, {}},
        {"single digit ends mid-byte", "A", false, {}},
        {"not hexadecimal", "AG", false, {}},
        {"bad character in the last pair", "0011zz", false, {}},
        {"space", "AB 1", false, {}},
        {"letter after f", "fg", false, {}},
        {"punctuation next to the digits", "/:@`", false, {}},
        {"byte above 127", "\xC3\xA9", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An exact-size heap copy, so reading past the end is caught by the address sanitizer.
        size_t n = strlen(row.input);
        std::unique_ptr<char[]> exact(new char[n + 1]);
        memcpy(exact.get(), row.input, n + 1);
        // One text goes through both overloads, the terminated bytes and the string object, and
        // they must agree.
        YSmartPtr<YData> fromBytes = YData::dataWithHexString(exact.get());
        YSmartPtr<YString> string = YString::stringWithUTF8String(row.input);
        ASSERT_TRUE(string);
        YSmartPtr<YData> fromString = YData::dataWithHexString(string);
        if (!row.valid) {
            EXPECT_FALSE(fromBytes);
            EXPECT_FALSE(fromString);
            continue;
        }
        ASSERT_TRUE(fromBytes && fromString);
        EXPECT_EQ(fromBytes->length() ? contents(fromBytes) : std::vector<uint8_t>{}, row.expected);
        EXPECT_EQ(fromString->length() ? contents(fromString) : std::vector<uint8_t>{}, row.expected);
    }
    EXPECT_FALSE(YData::dataWithHexString(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(YData::dataWithHexString(static_cast<YString*>(nullptr)));
}

TEST(YDataTest, HexRoundTrip) {
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(255 - i);
    YSmartPtr<YData> data = YData::dataWithBytes(bytes.data(), bytes.size());
    // hexString writes lower case and 255 down to 0 covers all byte values, so a digit that one
    // side writes and the other does not read would show up.
    YSmartPtr<YData> back = YData::dataWithHexString(data->hexString());
    ASSERT_TRUE(back);
    EXPECT_TRUE(data->isEqual(back));
}

TEST(YDataTest, HexStringUnitsAboveByteRangeAreRejected) {
    // U+0130 has a low byte of 0x30 ('0'): it must not pass for a digit.
    const char16_t units[] = {0x0130, u'0', 0};
    YSmartPtr<YString> string = YString::stringWithCharacters(units);
    EXPECT_FALSE(YData::dataWithHexString(string));
}

// --- files

class YDataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp writes the final name into this array, so it cannot be a string literal. It also
        // creates the file, which is closed at once because the tests open it by path.
        char pattern[] = "/tmp/ydatatestXXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = pattern;
    }
    void TearDown() override { unlink(m_path.c_str()); }

    void write(const std::vector<uint8_t>& bytes) {
        FILE* f = fopen(m_path.c_str(), "wb");
        ASSERT_TRUE(f);
        if (!bytes.empty()) {
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        fclose(f);
    }

    std::string m_path;
};

TEST_F(YDataFileTest, ReadsWholeFilesOfManySizes) {
    // Around the read step of 2048 bytes, and empty.
    for (size_t size : {0, 1, 2047, 2048, 2049, 4096, 10000}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        write(bytes);
        YSmartPtr<YData> data = YData::dataWithContentsOfFile(YString::stringWithUTF8String(m_path.c_str()));
        ASSERT_TRUE(data);
        // Declared as YData, the result is in fact mutable data, so a caller that hands it on
        // should not take its bytes for fixed.
        EXPECT_NE(yQuery<YMutableData>(data.get()), nullptr);
        ASSERT_EQ(data->length(), size);
        if (size) {
            EXPECT_EQ(contents(data), bytes);
        }
    }
}

TEST_F(YDataFileTest, FailuresAnswerNull) {
    EXPECT_FALSE(YData::dataWithContentsOfFile(YString::stringWithUTF8String("/nonexistent/ydata/file")));
    // A path that exists but cannot be read as a file gives null, whereas an empty file gives
    // empty data.
    EXPECT_FALSE(YData::dataWithContentsOfFile(YString::stringWithUTF8String("/tmp")));  // a directory
    EXPECT_FALSE(YData::dataWithContentsOfFile(nullptr));
}

// --- mutable data and the growth policy

TEST(YMutableDataTest, AppendWithNullSourceReservesUnwrittenBytes) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    EXPECT_EQ(data->capacity(), 0u);
    EXPECT_EQ(data->bytes(), nullptr);
    // Null here means room without contents: the length grows by 5 and the bytes are undefined
    // until the caller writes them through mutableBytes.
    data->appendBytes(nullptr, 5);
    EXPECT_EQ(data->length(), 5u);
    EXPECT_EQ(data->capacity(), 8u);
    memcpy(data->mutableBytes(), "12345", 5);
    data->appendBytes("x", 0);  // nothing
    EXPECT_EQ(data->length(), 5u);
    data->appendByte('6');
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 6), "123456");
}

TEST(YMutableDataTest, CapacityFollowsPowersOfTwo) {
    struct Step {
        const char* name;
        uint64_t length;
        uint64_t capacity;
    };
    // Rows build on one another. The room wanted is the smallest power of two that holds the
    // length, at least 8. Growth takes it at once; shrinking happens only if it is less than half
    // of the present capacity. From 128, length 10 wants 16 and length 20 wants 32, both under 64,
    // so the storage shrinks; length 40 wants 64, which is not under 64, so 128 stays. That gap
    // keeps a length that swings around a power of two from moving the storage each time.
    const Step steps[] = {
        {"first allocation", 8, 8},
        {"one past a power grows", 9, 16},
        {"grows to the next power", 100, 128},
        {"shrinks when a quarter is enough", 10, 16},
        {"grows again", 100, 128},
        {"shrinks to the power that is less than half", 20, 32},
        {"grows again", 100, 128},
        {"half is not less than half: kept", 40, 128},
        {"zero shrinks to the smallest capacity", 0, 8},
    };
    YSmartPtr<YMutableData> data = YMutableData::data();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        data->setLength(step.length);
        EXPECT_EQ(data->length(), step.length);
        EXPECT_EQ(data->capacity(), step.capacity);
    }
}

TEST(YMutableDataTest, KeepCapacityNeverShrinks) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(100);
    // The flag stops shrinking only: length 300 still grows the storage, to 512 by the power of
    // two rule, which remains set beside it.
    data->setKeepCapacity();
    EXPECT_EQ(data->flags(), kYGrowthPowerOfTwo | kYGrowthKeepCapacity);
    data->setLength(10);
    EXPECT_EQ(data->capacity(), 128u);
    data->setLength(0);
    EXPECT_EQ(data->capacity(), 128u);
    data->setLength(300);
    EXPECT_EQ(data->capacity(), 512u);
}

TEST(YMutableDataTest, ExactReservationLastsUntilTheFirstChange) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithCapacity(1000);
    EXPECT_EQ(data->capacity(), 1000u);
    EXPECT_EQ(data->length(), 0u);
    // A reservation is exact, but the policy runs on the first append: 10 bytes want 16, under
    // half of 1000, so the room is given back.
    data->appendBytes("0123456789", 10);
    EXPECT_EQ(data->capacity(), 16u);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 10), "0123456789");

    YSmartPtr<YMutableData> kept = YMutableData::dataWithCapacity(1000);
    // Set before the first append, the flag keeps the whole reservation; after it there would be
    // only 16 left to keep.
    kept->setKeepCapacity();
    kept->appendBytes("0123456789", 10);
    EXPECT_EQ(kept->capacity(), 1000u);

    EXPECT_EQ(YMutableData::dataWithCapacity(0)->capacity(), 0u);
    EXPECT_EQ(YMutableData::dataWithCapacity(0)->bytes(), nullptr);
}

TEST(YMutableDataTest, ReserveCapacityGrowsExactlyAndKeepsTheBytes) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("0123456789", 10);
    data->setKeepCapacity();
    data->reserveCapacity(1000001);  // not rounded to 2^20
    EXPECT_EQ(data->capacity(), 1000001u);
    EXPECT_EQ(data->length(), 10u);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 10), "0123456789");
    data->reserveCapacity(50);  // never shrinks
    EXPECT_EQ(data->capacity(), 1000001u);
    data->setLength(1000001);
    EXPECT_EQ(data->capacity(), 1000001u);
    // One byte past the exact room the policy decides again: 1000002 rounds up to 2^20 = 1048576.
    data->setLength(1000002);  // past it, the policy again
    EXPECT_EQ(data->capacity(), 1u << 20);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 10), "0123456789");

    YSmartPtr<YMutableData> empty = YMutableData::data();
    empty->reserveCapacity(3);
    EXPECT_EQ(empty->capacity(), 3u);
    EXPECT_EQ(empty->length(), 0u);
}

// The zeros are a promise of this factory; bytes added by setLength are undefined. 33 bytes take
// 64 of room.
TEST(YMutableDataTest, DataWithLengthIsZeroed) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(33);
    EXPECT_EQ(data->length(), 33u);
    EXPECT_EQ(data->capacity(), 64u);
    EXPECT_EQ(contents(data), std::vector<uint8_t>(33, 0));
    EXPECT_EQ(YMutableData::dataWithLength(0)->length(), 0u);
}

TEST(YMutableDataTest, GrowthKeepsExistingBytes) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        data->appendByte(static_cast<uint8_t>(c));
        expected += c;
    }
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), expected);
    EXPECT_EQ(data->capacity(), 8192u);
}

TEST(YMutableDataTest, AppendData) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("ab", 2);
    data->appendData(YData::dataWithBytes("cd", 2));
    data->appendData(nullptr);
    data->appendData(YData::dataWithBytes(nullptr, 0));
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "abcd");
    // Appending data to itself while its storage moves.
    data->appendData(data);
    // 8 bytes fit in a capacity of 8 and 16 do not, so the storage is replaced while it is also
    // the source; the old bytes must be read before they are given up.
    data->appendData(data);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "abcdabcdabcdabcd");
}

TEST(YMutableDataTest, RemoveBytesInRange) {
    struct Row {
        const char* name;
        uint64_t location;
        uint64_t length;
        const char* expected;
    };
    // The range is cut to the data before anything moves: from 8 only 2 of the 50 bytes exist, and
    // at 50 none does, so the text stays whole. No request is refused.
    const Row rows[] = {
        {"middle", 2, 3, "0156789"},
        {"head", 0, 4, "456789"},
        {"tail", 7, 3, "0123456"},
        {"everything", 0, 10, ""},
        {"nothing", 5, 0, "0123456789"},
        {"clipped at the end", 8, 50, "01234567"},
        {"location past the end", 50, 5, "0123456789"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("0123456789", 10);
        data->removeBytesInRange(row.location, row.length);
        EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), row.expected);
    }
}

TEST(YMutableDataTest, RemovalAppliesTheGrowthPolicy) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(100);
    data->removeBytesInRange(0, 90);
    EXPECT_EQ(data->length(), 10u);
    EXPECT_EQ(data->capacity(), 16u);
}

TEST(YMutableDataTest, ReplaceBytesInRange) {
    struct Row {
        const char* name;
        uint64_t location;
        uint64_t length;
        const char* source;
        const char* expected;
    };
    // The bytes behind the range move by the difference between the source and the range. For {2,
    // 1, "abcd"} that is 4 - 1 = 3: "3456789" goes from 3 to 6 and the length from 10 to 13. An
    // insertion is a range of length 0, a deletion an empty source.
    const Row rows[] = {
        {"same length", 2, 3, "abc", "01abc56789"},
        {"longer source", 2, 1, "abcd", "01abcd3456789"},
        {"shorter source", 2, 5, "ab", "01ab789"},
        {"insertion", 3, 0, "xy", "012xy3456789"},
        {"deletion", 3, 4, "", "012789"},
        {"at the end", 10, 0, "!", "0123456789!"},
        {"whole", 0, 10, "z", "z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("0123456789", 10);
        data->replaceBytesInRange(row.location, row.length, row.source, strlen(row.source));
        EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), row.expected);
    }
    // A null source leaves the inserted bytes for the caller.
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("0123456789", 10);
    // 10 - 1 + 3 = 12 bytes. The tail "23456789" already stands at 4, while bytes 1 to 3 are
    // undefined until they are written below.
    data->replaceBytesInRange(1, 1, nullptr, 3);
    ASSERT_EQ(data->length(), 12u);
    memcpy(data->mutableBytes() + 1, "ABC", 3);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "0ABC23456789");
}

// The storage moves to a YConstData, cut to the length; the mutable data is left empty and usable.
TEST(YMutableDataTest, TakeImmutableDataTakesTheStorage) {
    struct Row {
        const char* name;
        uint64_t capacity;
        uint64_t length;
    };
    const Row rows[] = {
        {"exact room", 5, 5},
        {"room to spare", 1 << 20, 70003},
        {"empty with room", 64, 0},
        {"empty without room", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes;
        for (uint64_t i = 0; i < row.length; ++i)
            bytes.push_back(static_cast<char>('a' + i % 26));
        YSmartPtr<YMutableData> data = YMutableData::dataWithCapacity(row.capacity);
        // Without the flag the append would apply the policy and shrink 2^20 to 131072 for 70003
        // bytes, and the row would no longer take storage with that much room to spare.
        data->setKeepCapacity();
        data->appendBytes(bytes.data(), bytes.size());
        YSmartPtr<YData> taken = data->takeImmutableData();
        ASSERT_TRUE(taken);
        EXPECT_NE(yQuery<YConstData>(taken.get()), nullptr);
        EXPECT_EQ(taken->length(), bytes.size());
        EXPECT_EQ(taken->bytes() == nullptr, bytes.empty());
        if (!bytes.empty()) {
            EXPECT_EQ(std::string(static_cast<const char*>(taken->bytes()), taken->length()), bytes);
            // Owned by the YConstData: views share it.
            EXPECT_EQ(yDataSharedSubdata(taken, 0, 1)->bytes(), taken->bytes());
        }
        // The length, the capacity and the pointer are reset together, as the storage now belongs
        // to taken; the next append must start a new block and leave taken alone.
        EXPECT_EQ(data->length(), 0u);
        EXPECT_EQ(data->capacity(), 0u);
        EXPECT_EQ(data->bytes(), nullptr);
        data->appendBytes("again", 5);
        EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "again");
        EXPECT_EQ(taken->length(), bytes.size());
    }
}

// A short reservation lives in the data's own block (and the block is reused once the data goes),
// and an aligned one lies a few bytes into a heap block of its own; whatever is done to either
// data, it answers as one whose exact reservation was made separately (and, under AddressSanitizer,
// gives back the very block it was made with).
TEST(YMutableDataTest, BytesInTheObjectsBlockBehaveAsAnyStorage) {
    // Lengths only grow by bytes written: bytes added by setLength alone are undefined.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string filler;
    for (int i = 0; i < 600; ++i)
        filler.push_back(static_cast<char>(i * 7));
    using Step = std::function<void(YMutableData*)>;
    // A step is applied to two data that should behave alike. The sizes cross the limits of the
    // policy: with 512 kept, length 3 changes nothing and 510 more bytes make 513, one too many;
    // with 300 reserved, length 20 wants 32, which is under 150, so the storage shrinks.
    const struct {
        const char* name;
        uint64_t reserved;
        std::vector<Step> steps;
    } rows[] = {
        {"appends within the reservation, then past it",
         40,
         {[&](YMutableData* d) { d->appendBytes(text.data(), 10); },
          [&](YMutableData* d) { d->appendBytes(text.data(), 36); },
          [&](YMutableData* d) { d->appendData(d); }}},
        {"the reservation kept, then outgrown",
         512,
         {[](YMutableData* d) { d->setKeepCapacity(); },
          [&](YMutableData* d) { d->appendBytes(text.data(), 36); },
          [&](YMutableData* d) { d->appendBytes(filler.data(), 512 - 36); },
          [](YMutableData* d) { d->setLength(3); },
          [&](YMutableData* d) { d->appendBytes(filler.data(), 510); }}},
        {"shrinks under the policy",
         300,
         {[&](YMutableData* d) { d->appendBytes(filler.data(), 300); },
          [&](YMutableData* d) { d->replaceBytesInRange(0, 36, text.data(), 36); },
          [](YMutableData* d) { d->setLength(20); },
          [](YMutableData* d) { d->removeBytesInRange(2, 5); }}},
        {"a larger reservation",
         16,
         {[&](YMutableData* d) { d->appendBytes(text.data(), 16); },
          [](YMutableData* d) { d->reserveCapacity(10); },
          [](YMutableData* d) { d->reserveCapacity(1000); },
          [&](YMutableData* d) { d->appendBytes(text.data(), 5); }}},
        {"replaced, set and emptied",
         8,
         {[&](YMutableData* d) { d->replaceBytesInRange(0, 0, text.data(), 8); },
          [&](YMutableData* d) { d->replaceBytesInRange(2, 2, text.data(), 20); },
          [&](YMutableData* d) { d->setData(YData::dataWithBytes(text.data(), 3)); },
          [](YMutableData* d) { d->setData(nullptr); }}},
        {"taken as immutable data and filled again",
         36,
         {[](YMutableData* d) { d->setKeepCapacity(); },
          [&](YMutableData* d) { d->appendBytes(text.data(), 36); },
          [&](YMutableData* d) {
              // The check sits inside the step, so it runs for both data; the next step appends to
              // a data that has given its storage away.
              YSmartPtr<YData> taken = d->takeImmutableData();
              EXPECT_EQ(std::string(static_cast<const char*>(taken->bytes()), taken->length()), text);
          },
          [&](YMutableData* d) { d->appendBytes(text.data(), 4); }}},
    };
    // make takes the reservation and builds the data in one of four placements. The lambdas refer
    // to text and filler, which must outlive them. The source pointer is passed for its address
    // alone: the data comes out empty.
    const struct {
        const char* name;
        std::function<YSmartPtr<YMutableData>(uint64_t)> make;
    } kinds[] = {
        {"in the object's block", [](uint64_t n) { return YMutableData::dataWithCapacity(n); }},
        // Sources chosen so that the storage starts 1 to 63 bytes into its block.
        {"aligned, offset 0", [&](uint64_t n) { return YMutableData::dataWithCapacityAligned(n, 0, text.data() + 1); }},
        {"aligned, offset 5", [&](uint64_t n) { return YMutableData::dataWithCapacityAligned(n, 5, text.data() + 3); }},
        {"aligned, offset 200", [&](uint64_t n) { return YMutableData::dataWithCapacityAligned(n, 200, filler.data()); }},
    };
    for (const auto& kind : kinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << kind.name << ": " << row.name);
            YSmartPtr<YMutableData> placed = kind.make(row.reserved);
            YSmartPtr<YMutableData> separate = YMutableData::data();
            // Reserving on an empty data gives the same exact capacity, but in a block made apart
            // from the object. This data is the model that placed is compared with.
            separate->reserveCapacity(row.reserved);
            ASSERT_EQ(placed->capacity(), row.reserved);
            for (size_t i = 0; i < row.steps.size(); ++i) {
                SCOPED_TRACE(i);
                row.steps[i](placed);
                row.steps[i](separate);
                EXPECT_EQ(placed->length(), separate->length());
                EXPECT_EQ(placed->capacity(), separate->capacity());
                EXPECT_EQ(placed->flags(), separate->flags());
                EXPECT_EQ(contents(placed), contents(separate));
            }
        }
    }
}

TEST(YMutableDataTest, AlignedStorageLinesUpWithItsSource) {
    std::vector<uint8_t> source(256);
    // The offsets lie on both sides of 64 and the shifts run 0, 9, 18 up to 63, so storage and
    // source meet in many relative positions.
    for (uint64_t offset : {0, 1, 7, 26, 63, 64, 1000}) {
        for (size_t shift = 0; shift < 64; shift += 9) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", source shifted by " << shift);
            YSmartPtr<YMutableData> data = YMutableData::dataWithCapacityAligned(offset + 100, offset, &source[shift]);
            ASSERT_EQ(data->capacity(), offset + 100);
            EXPECT_EQ(data->length(), 0u);
            // What has to line up is the byte at offset in the storage, not its start: that byte
            // and the source must be the same distance past a multiple of kCopyAlignment, so that
            // a copy to that place is aligned on both sides together.
            const uintptr_t at = reinterpret_cast<uintptr_t>(data->mutableBytes()) + offset;
            EXPECT_EQ((at - reinterpret_cast<uintptr_t>(&source[shift])) % YMutableData::kCopyAlignment, 0u);
            // The whole reservation is writable (AddressSanitizer checks the block's end).
            memset(data->mutableBytes(), 0xA5, offset + 100);
            // Growing keeps the bytes, moved with their block or not.
            data->setKeepCapacity();
            // The filled room must first count as contents, since reserving more is only bound to
            // keep bytes within the length.
            data->setLength(offset + 100);
            data->reserveCapacity(offset + 5000);
            EXPECT_EQ(data->mutableBytes()[offset + 99], 0xA5);
        }
    }
    YSmartPtr<YMutableData> empty = YMutableData::dataWithCapacityAligned(0, 3, source.data());
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_EQ(empty->bytes(), nullptr);
}

TEST(YMutableDataTest, SetData) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("0123456789", 10);
    data->setData(YData::dataWithBytes("abc", 3));
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "abc");
    data->setData(YData::dataWithBytes("a much longer text than before", 30));
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()),
              "a much longer text than before");
    // Set to itself the data must keep its 30 bytes, so the old contents may not be dropped before
    // the source is read.
    data->setData(data);
    EXPECT_EQ(data->length(), 30u);
    data->setData(nullptr);
    EXPECT_EQ(data->length(), 0u);
}

}  // namespace

TEST(YDataTest, ContentsOfStreamIsEverythingUntilTheEnd) {
    using ytest::ReadStep;
    using ytest::YScriptedInputStream;
    std::vector<uint8_t> large(5000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    struct Row {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing; that
        // is why the large bytes come in as an argument.
        void (*script)(YScriptedInputStream* stream, const std::vector<uint8_t>& large);
        bool whole;   // false: null
        size_t tail;  // bytes that come with the end, after `large`
    };
    const Row rows[] = {
        {"three steps and the end",
         [](YScriptedInputStream* s, const std::vector<uint8_t>& b) {
             s->addData(b);
             s->addStep(ReadStep::kEnd);
         },
         true, 0},
        {"the last bytes come with the end",
         [](YScriptedInputStream* s, const std::vector<uint8_t>& b) {
             s->addData(b);
             // The end answer here carries 3 bytes itself. A reader that leaves its loop on the
             // end before adding the count would lose them and give 5000 instead of 5003.
             s->addEndWithData({1, 2, 3});
         },
         true, 3},
        {"gaps and empty reads on the way",
         [](YScriptedInputStream* s, const std::vector<uint8_t>& b) {
             // No data yet is not the end: the reader has to wait and read again. A successful
             // read of 0 bytes does not end it either.
             s->addStep(ReadStep::kWouldBlock);
             s->addData(b.data(), 100);
             s->addStep(ReadStep::kZeroCount);
             s->addStep(ReadStep::kWouldBlock);
             s->addData(b.data() + 100, b.size() - 100);
             s->addStep(ReadStep::kEnd);
         },
         true, 0},
        {"a failure drops what was read",
         [](YScriptedInputStream* s, const std::vector<uint8_t>& b) {
             // 5000 bytes arrived before the failure, yet the answer is null, so a caller cannot
             // take part of a stream for the whole.
             s->addData(b);
             s->addFail(kYResultFail);
         },
         false, 0},
        {"a wait that times out",
         [](YScriptedInputStream* s, const std::vector<uint8_t>& b) {
             s->addData(b);
             s->addStep(ReadStep::kWouldBlock);
             // The wait after a read that would block answers a timeout, and the reader gives null
             // for it just as for a failed read.
             s->addWaitAnswer(kYResultTimeout);
         },
         false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedInputStream> stream(new YScriptedInputStream());
        row.script(stream.get(), large);
        YSmartPtr<YData> data = YData::dataWithContentsOfStream(stream.get());
        if (!row.whole) {
            EXPECT_FALSE(data);
            continue;
        }
        ASSERT_TRUE(data);
        ASSERT_EQ(data->length(), large.size() + row.tail);
        EXPECT_EQ(memcmp(data->bytes(), large.data(), large.size()), 0);
        if (row.tail) {
            EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[data->length() - 1], 3);
        }
        EXPECT_TRUE(yQuery<YMutableData>(data.get()));
    }
    EXPECT_FALSE(YData::dataWithContentsOfStream(nullptr));
}

TEST(YDataTest, DebugHexDumpPrintsTheBytesAtTheInfoLevel) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    testing::internal::CaptureStdout();
    YData::dataWithBytes(bytes, sizeof bytes)->debugHexDump();
    YData::dataWithBytes(nullptr, 0)->debugHexDump();
    // A line holds the offset, the bytes in groups of four and the characters, with a dot for one
    // that cannot be printed. The single line comes from the five bytes: empty data prints
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0000  01020304 05 .....\n");
}
