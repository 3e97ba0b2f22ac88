/*
 * Pins down the bytes YPropertyListWriter produces and checks them in three ways: against
 * hand-written byte lists, by reading them back with YPropertyList, and against Python's plistlib.
 * Most tests build a graph with the small helpers, pass it through written() and then look at the
 * object bytes or at fields of the 32-byte trailer. Two stream classes stand in for the
 * destination: one refuses bytes beyond a limit to provoke write failures, the other keeps the
 * bytes for comparison. The remaining tests cover refusals: unsupported objects, missing
 * arguments, too deep nesting, failing writes and offsets too large to store.
 */
#include "foundation/YPropertyListWriter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YPropertyList.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"
#include "tests/foundation/YPropertyListTestSupport.h"
#include "tests/support/YTestEnvironment.h"

using namespace plisttest;

namespace {

YSmartPtr<YString> str(const char* utf8) {
    return YString::stringWithUTF8String(utf8);
}

// The result is an immutable-typed view of a freshly built mutable array, so each call gives a
// distinct container even for equal members. The uniquing test depends on this when it passes two
// equal sub-arrays.
YSmartPtr<YArray> arrayOf(std::initializer_list<YSmartPtr<YObject>> objects) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (const YSmartPtr<YObject>& object : objects)
        array->addObject(object);
    return array;
}

// Copies the bytes, so the result outlives the data object. Null becomes an empty vector, which
// lets written() hand on a failed write without dereferencing it.
Bytes bytesOf(YData* data) {
    if (!data)
        return {};
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

// Takes the head by value and extends that copy, so a row can write a marker as a literal and add
// a long payload, as in joined({0x5E}, Bytes(14, 'x')).
Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Goes through dataWithPropertyList, which uniques equal leaves. The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failure the caller goes on
// with an empty vector.
Bytes written(YObject* root) {
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
    EXPECT_TRUE(data);
    return bytesOf(data);
}

// The bytes must hold at least the 32-byte trailer, since trailerField counts back from the end.
// The count includes the root and its containers, not just the leaves.
uint64_t objectCount(const Bytes& bytes) {
    return trailerField(bytes.data(), bytes.size(), kTrailerObjectCount, 8);
}

// Counts matches at every start position, overlapping ones included, over the whole list and not
// only its objects. Adding the needle's size to i, instead of subtracting it from the haystack's
// size, keeps the unsigned comparison right when the needle is the longer one.
size_t occurrences(const Bytes& haystack, const Bytes& needle) {
    size_t count = 0;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + i))
            ++count;
    }
    return count;
}

// The object at index 0 starts right after the header.
Bytes rootObjectBytes(const Bytes& bytes) {
    // The slice runs up to the offset table, so it holds the encodings of all objects in index
    // order. It is the root alone only when the root is a leaf: for the number 255 the table
    // starts at 10 and the slice is bytes 8 and 9, 0x10 0xFF.
    const uint64_t tableOffset = trailerField(bytes.data(), bytes.size(), kTrailerTableOffset, 8);
    return Bytes(bytes.begin() + 8, bytes.begin() + static_cast<long>(tableOffset));
}

// Accepts `limit` bytes in all, then answers `code` to every write.
Y_STATICS(LimitedOutputStream);
class LimitedOutputStream final : public YInherits<YOutputStream, LimitedOutputStream_statics::typeNameVal> {
public:
    LimitedOutputStream(uint64_t limit, YResult code) : m_limit(limit), m_code(code) {}
    YResult write(const void*, uint64_t length) override {
        ++m_writes;
        // Compares with the room that is left instead of adding to m_accepted, so a limit of
        // UINT64_MAX cannot overflow. The subtraction cannot wrap because m_accepted stays at or
        // below m_limit. A write is taken whole or not at all, and a refused one leaves the total
        // unchanged.
        if (length > m_limit - m_accepted)
            return m_code;
        m_accepted += length;
        return kYResultOK;
    }
    uint64_t m_limit;
    YResult m_code;
    uint64_t m_accepted = 0;
    // Counts refused calls too, because it is raised before the limit is checked.
    int m_writes = 0;
};

TEST(YPropertyListWriterTest, WritesTheOneEntryDictionaryByteForByte) {
    YSmartPtr<YDictionary> root =
        YDictionary::dictionaryWithObjectForKey(YNumber::numberWithInt(1), str("a"));
    // The offsets follow from the sizes: the dictionary takes 3 bytes from 8, the string 2 bytes
    // from 11 and the number 2 bytes from 13, so the table starts at 15, which is 0x0F in the last
    // field. In 0xD1 the low nibble is the entry count; the key's reference comes first, then the
    // value's.
    const Bytes expected = {
        'b',  'p',  'l',  'i',  's',  't',  '0',  '0',   // header
        0xD1, 0x01, 0x02,                                // 8: dictionary
        0x51, 0x61,                                      // 11: "a"
        0x10, 0x01,                                      // 13: 1
        0x08, 0x0B, 0x0D,                                // offset table
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,  // sizes
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,  // object count
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // top object
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F,  // offset table offset
    };
    EXPECT_EQ(written(root), expected);
}

// Every marker the writer produces, with its payload, as the only object of a list.
TEST(YPropertyListWriterTest, EncodesEachLeafAsItsMarker) {
    // The rows sit on both sides of each change of form. Integers take the narrowest of 1, 2 or 4
    // bytes while they are not negative; negative ones take 8, as the shorter forms are read as
    // unsigned. From fifteen units or bytes on, the low nibble is 0xF and an integer object with
    // the count follows: 300 bytes give 0x4F, then 0x11 0x01 0x2C. The date row is 978307200.5 -
    // 978307200 = 0.5 seconds, whose double begins 0x3F 0xE0.
    struct Row {
        const char* name;
        YSmartPtr<YObject> object;
        Bytes expected;
    } rows[] = {
        {"0", YNumber::numberWithInt(0), {0x10, 0x00}},
        {"255 is one byte", YNumber::numberWithInt(255), {0x10, 0xFF}},
        {"256 is two bytes", YNumber::numberWithInt(256), {0x11, 0x01, 0x00}},
        {"65535 is two bytes", YNumber::numberWithInt(65535), {0x11, 0xFF, 0xFF}},
        {"65536 is four bytes", YNumber::numberWithInt(65536), {0x12, 0x00, 0x01, 0x00, 0x00}},
        {"4294967295 is four bytes", YNumber::numberWithInt64(4294967295), {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint32 max is four bytes",
         YNumber::numberWithUnsignedInt(0xFFFFFFFFu),
         {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"4294967296 is eight bytes",
         YNumber::numberWithInt64(4294967296),
         {0x13, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"-1 is eight bytes",
         YNumber::numberWithInt(-1),
         {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"int64 min",
         YNumber::numberWithInt64(INT64_MIN),
         {0x13, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"uint64 is sixteen bytes",
         YNumber::numberWithUnsignedInt64(UINT64_MAX),
         {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"true", YNumber::numberWithBool(true), {0x09}},
        {"false", YNumber::numberWithBool(false), {0x08}},
        {"float", YNumber::numberWithFloat(1.5f), {0x22, 0x3F, 0xC0, 0x00, 0x00}},
        {"double", YNumber::numberWithDouble(1.5), {0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"date: seconds since 2001",
         YDate::dateWithTimeIntervalSince1970(978307200.5),
         {0x33, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}},
        {"empty data", YData::dataWithBytes(nullptr, 0), {0x40}},
        {"data", YData::dataWithBytes("\x01\x02\x03", 3), {0x43, 0x01, 0x02, 0x03}},
        {"empty string", YString::string(), {0x50}},
        {"ASCII string", str("abc"), {0x53, 'a', 'b', 'c'}},
        {"accented letter is UTF-16", str("\xC3\xA9"), {0x61, 0x00, 0xE9}},
        {"surrogate pair counts two units", str("\xF0\x9F\x98\x80"), {0x62, 0xD8, 0x3D, 0xDE, 0x00}},
        {"fourteen units fit the nibble", str("xxxxxxxxxxxxxx"), joined({0x5E}, Bytes(14, 'x'))},
        {"fifteen units take a count integer", str("xxxxxxxxxxxxxxx"),
         joined({0x5F, 0x10, 0x0F}, Bytes(15, 'x'))},
        {"data of 300 bytes", YMutableData::dataWithLength(300),
         joined({0x4F, 0x11, 0x01, 0x2C}, Bytes(300, 0))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = written(row.object);
        // Header and trailer alone make 8 + 32 = 40 bytes. The loop must stop here on less,
        // because the trailer reads below would otherwise start before the beginning of the
        // vector.
        ASSERT_GE(bytes.size(), 40u);
        EXPECT_EQ(rootObjectBytes(bytes), row.expected);
        EXPECT_EQ(objectCount(bytes), 1u);
    }
}

// A string whose 8-bit form was cached as UTF-8 must still be written as UTF-16: the cached form
// would otherwise pass for ASCII.
TEST(YPropertyListWriterTest, NonASCIIStringWithCachedUTF8FormIsUTF16) {
    YSmartPtr<YString> text = str("caf\xC3\xA9");
    // This is setup as well as a check: asking for the UTF-8 form before writing puts the string
    // into the state the test is about.
    ASSERT_STREQ(text->UTF8String(), "caf\xC3\xA9");
    // The count in 0x64 is four UTF-16 units, not the five bytes of the UTF-8 form.
    EXPECT_EQ(rootObjectBytes(written(text)), (Bytes{0x64, 0x00, 'c', 0x00, 'a', 0x00, 'f', 0x00, 0xE9}));
}

TEST(YPropertyListWriterTest, UniquesLeavesButNotContainers) {
    // "k" as key and as value: one string, referenced twice.
    YSmartPtr<YDictionary> keyIsValue = YDictionary::dictionaryWithObjectForKey(str("k"), str("k"));
    Bytes bytes = written(keyIsValue);
    EXPECT_EQ(objectCount(bytes), 2u);
    // The key reference and the value reference are both 0x01, so the single string object serves
    // in both places.
    EXPECT_EQ(rootObjectBytes(bytes), (Bytes{0xD1, 0x01, 0x01, 0x51, 'k'}));

    // Two equal strings once; two equal sub-arrays twice, their shared element once.
    YSmartPtr<YArray> root = arrayOf({str("x"), str("x"), arrayOf({str("y")}), arrayOf({str("y")})});
    bytes = written(root);
    EXPECT_EQ(objectCount(bytes), 5u);
    EXPECT_EQ(occurrences(bytes, {0x51, 'x'}), 1u);
    EXPECT_EQ(occurrences(bytes, {0x51, 'y'}), 1u);
    // Pre-order: the root, "x", the first sub-array, "y", the second sub-array.
    EXPECT_EQ(rootObjectBytes(bytes),
              (Bytes{0xA4, 0x01, 0x01, 0x02, 0x04, 0x51, 'x', 0xA1, 0x03, 0x51, 'y', 0xA1, 0x03}));

    // Without the unique flag every occurrence is written.
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data);
    // With the flag off the seven objects are the root, "x" twice, two sub-arrays and "y" twice.
    // The list is longer, but must still read back as an equal graph.
    ASSERT_EQ(YPropertyListWriter::writePropertyListToStream(root, stream, false), kYResultOK);
    bytes = bytesOf(data);
    EXPECT_EQ(objectCount(bytes), 7u);
    EXPECT_EQ(occurrences(bytes, {0x51, 'x'}), 2u);
    EXPECT_TRUE(YPropertyList::propertyListWithData(data)->isEqual(root));
}

// Integer numbers are equal by their signed value, so uint64 2^64 - 1 equals int64 -1 and would be
// merged into one object by plain equality; each must keep its own value.
TEST(YPropertyListWriterTest, KeepsUnsignedAndNegativeNumbersOfTheSameBitsApart) {
    YSmartPtr<YNumber> minusOne = YNumber::numberWithInt64(-1);
    YSmartPtr<YNumber> unsignedMax = YNumber::numberWithUnsignedInt64(UINT64_MAX);
    // Establishes the premise: if the two numbers were not equal here, the rest of the test would
    // pass without proving anything.
    ASSERT_TRUE(minusOne->isEqual(unsignedMax));
    YSmartPtr<YArray> root =
        arrayOf({minusOne, unsignedMax, minusOne, YNumber::numberWithUnsignedInt64(UINT64_MAX)});
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
    ASSERT_TRUE(data);
    // Three objects are the root, -1 and the unsigned maximum. The fourth element is a separate
    // number object, so it shares an entry with the second by value and signedness, not by being
    // the same pointer.
    EXPECT_EQ(objectCount(bytesOf(data)), 3u);
    YSmartPtr<YArray> back = yQueryPtr<YArray>(YPropertyList::propertyListWithData(data).get());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->count(), 4u);
    // Compares canonical texts, since isEqual treats the two numbers as equal and would accept a
    // list in which one had replaced the other.
    EXPECT_EQ(canonical(back), "[i-1,i18446744073709551615,i-1,i18446744073709551615]");
}

// The root counts as an object, so n distinct numbers make n + 1 objects. The reference width
// follows the object count, not the highest index: 256 objects have 255 as their last index, which
// would fit one byte, yet two are expected. At 65536 objects the root's 65535 two-byte references
// alone take 131070 bytes, which pushes the offsets to four bytes.
TEST(YPropertyListWriterTest, ReferenceAndOffsetWidthsFollowTheirBounds) {
    struct Row {
        const char* name;
        int64_t distinctNumbers;
        uint8_t referenceSize;
        uint8_t offsetSize;
    } rows[] = {
        {"255 objects", 254, 1, 2},
        {"256 objects", 255, 2, 2},
        {"65536 objects", 65535, 2, 4},
        {"65537 objects", 65536, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableArray> root = YMutableArray::array();
        // The numbers must all differ, because equal ones would be merged and the object count
        // would fall short of the bound being tested.
        for (int64_t i = 0; i < row.distinctNumbers; ++i)
            root->addObject(YNumber::numberWithInt64(i + 1000));
        const Bytes bytes = written(root);
        EXPECT_EQ(objectCount(bytes), static_cast<uint64_t>(row.distinctNumbers + 1));
        EXPECT_EQ(bytes[bytes.size() - 32 + kTrailerReferenceSize], row.referenceSize);
        EXPECT_EQ(bytes[bytes.size() - 32 + kTrailerOffsetSize], row.offsetSize);
        YSmartPtr<YObject> back = YPropertyList::propertyListWithBytes(bytes.data(), bytes.size());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(root));
    }
    // The smallest list: one offset byte.
    const Bytes small = written(YNumber::numberWithInt(7));
    // The only object starts at offset 8, so a single byte is enough.
    EXPECT_EQ(small[small.size() - 32 + kTrailerOffsetSize], 1);
}

TEST(YPropertyListWriterTest, ReadsBackEveryKind) {
    YSmartPtr<YMutableDictionary> root = YMutableDictionary::dictionary();
    root->setObjectForKey(YNumber::numberWithFloat(0.25f), str("float"));
    root->setObjectForKey(YNumber::numberWithDouble(-1e300), str("double"));
    root->setObjectForKey(YNumber::numberWithUnsignedInt64(0x8000000000000000ull), str("uint64"));
    root->setObjectForKey(YNumber::numberWithInt64(INT64_MIN), str("int64 min"));
    root->setObjectForKey(YDate::dateWithTimeIntervalSince1970(1700000000.123456), str("date"));
    root->setObjectForKey(YData::dataWithBytes("\x00\xFF", 2), str("data"));
    // The set is built from an array of raw pointers; held owns the members while that array is in
    // use.
    YSmartPtr<YObject> held[] = {str("a"), YNumber::numberWithInt(1), str("b")};
    YObject* members[] = {held[0], held[1], held[2]};
    root->setObjectForKey(YSmartPtr<YSet>(new YSet(members, 3)), str("set"));
    // Keys need not be strings.
    root->setObjectForKey(str("number key"), YNumber::numberWithInt(99));
    root->setObjectForKey(str("array key"), arrayOf({YNumber::numberWithBool(true)}));
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
    ASSERT_TRUE(data);
    YSmartPtr<YDictionary> back = yQueryPtr<YDictionary>(YPropertyList::propertyListWithData(data).get());
    ASSERT_TRUE(back);
    // Equality alone is not enough for numbers: it ignores signedness, so 0x8000000000000000 would
    // pass as INT64_MIN. The checks of kind and unsigned value that follow close that gap.
    EXPECT_TRUE(back->isEqual(root));
    EXPECT_EQ(back->numberForKey(str("float"))->kind(), YNumberKindFloat);
    EXPECT_EQ(back->numberForKey(str("uint64"))->unsignedInt64Value(), 0x8000000000000000ull);
    YSmartPtr<YDate> date = yQueryPtr<YDate>(back->objectForKey(str("date")).get());
    ASSERT_TRUE(date);
    // Near 1.7e9 neighbouring doubles are about 2.4e-7 apart, and the value is shifted to the 2001
    // epoch and back, so the comparison allows a few such steps.
    EXPECT_NEAR(date->timeIntervalSince1970(), 1700000000.123456, 1e-6);
}

TEST(YPropertyListWriterTest, UnsupportedObjectFailsAndLeavesTheBytesWrittenBefore) {
    // The supported string comes first on purpose, so the failure happens after some output has
    // already been produced.
    YSmartPtr<YArray> root = arrayOf({str("x"), YNull::null()});
    EXPECT_FALSE(YPropertyListWriter::dataWithPropertyList(root));

    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("len!", 4);
    EXPECT_EQ(YPropertyListWriter::appendPropertyListToData(root, data), kYResultFail);
    // What stays is the caller's own prefix, the header, the root with both references and "x".
    // The root already refers to object 2, but there is neither an offset table nor a trailer, so
    // a caller of appendPropertyListToData must cut the data back to its earlier length after a
    // failure.
    const Bytes expected = {'l', 'e', 'n', '!',  'b',  'p',  'l',  'i', 's',
                            't', '0', '0', 0xA2, 0x01, 0x02, 0x51, 'x'};
    EXPECT_EQ(bytesOf(data), expected);

    // Deep inside a dictionary too.
    YSmartPtr<YDictionary> nested = YDictionary::dictionaryWithObjectForKey(
        YDictionary::dictionaryWithObjectForKey(arrayOf({YNull::null()}), str("inner")), str("outer"));
    EXPECT_FALSE(YPropertyListWriter::dataWithPropertyList(nested));
}

TEST(YPropertyListWriterTest, RefusesMissingArguments) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data);
    // A missing root answers kYResultFail, while a missing destination answers
    // kYResultInvalidArguments; callers can tell the two apart.
    EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(nullptr, stream, true), kYResultFail);
    EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(str("x"), nullptr, true),
              kYResultInvalidArguments);
    EXPECT_EQ(YPropertyListWriter::appendPropertyListToData(str("x"), nullptr), kYResultInvalidArguments);
    EXPECT_FALSE(YPropertyListWriter::dataWithPropertyList(nullptr));
    // The refused root left the data empty, so not even the header goes out before the root is
    // checked.
    EXPECT_EQ(data->length(), 0u);
}

TEST(YPropertyListWriterTest, BoundsNestingAndRefusesGraphsThatContainThemselves) {
    YSmartPtr<YMutableArray> self = YMutableArray::array();
    self->addObject(str("x"));
    self->addObject(self);
    EXPECT_FALSE(YPropertyListWriter::dataWithPropertyList(self));
    self->removeLastObject();  // break the cycle so the array can go

    // The limit is inclusive: kMaxDepth nested arrays are written and one more is refused.
    for (int32_t depth : {YPropertyListWriter::kMaxDepth, YPropertyListWriter::kMaxDepth + 1}) {
        SCOPED_TRACE(depth);
        YSmartPtr<YArray> root = YArray::arrayWithObject(YNumber::numberWithInt(1));
        // Starts at 1 because the array around the number is already the first level. The depth
        // therefore counts containers, and the number inside is not included.
        for (int32_t i = 1; i < depth; ++i)
            root = YArray::arrayWithObject(root);
        YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
        if (depth <= YPropertyListWriter::kMaxDepth) {
            ASSERT_TRUE(data);
            // Also shows that the reader accepts the deepest list the writer makes, so the two
            // limits have to be changed together.
            EXPECT_TRUE(YPropertyList::propertyListWithData(data)->isEqual(root));
        } else {
            EXPECT_FALSE(data);
        }
    }
}

TEST(YPropertyListWriterTest, AnswersTheCodeOfTheFirstFailingWrite) {
    // Bigger than the writer's buffer, so that the list goes out in several writes.
    YSmartPtr<YMutableData> big = YMutableData::dataWithLength(200000);
    YSmartPtr<YArray> root = arrayOf({str("head"), big, str("tail")});
    // The whole list takes 200076 bytes: 200028 for header and objects, four 4-byte offsets and
    // the trailer. Each limit is below that, so each run must fail: at the very first byte, early
    // on, deep inside the big data, and just 3 bytes before its end.
    for (uint64_t limit : {uint64_t{0}, uint64_t{100}, uint64_t{199000}, uint64_t{200020}}) {
        SCOPED_TRACE(limit);
        YSmartPtr<LimitedOutputStream> stream(new LimitedOutputStream(limit, kYResultConnectionReset));
        EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(root, stream, true),
                  kYResultConnectionReset);
        EXPECT_LE(stream->m_accepted, limit);
    }
    // The control run: with no effective limit the stream cannot answer its code. Seeing more than
    // one write proves that the failures above could strike at different points of the output.
    YSmartPtr<LimitedOutputStream> open(new LimitedOutputStream(UINT64_MAX, kYResultFail));
    EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(root, open, true), kYResultOK);
    EXPECT_GT(open->m_writes, 1);
}

// Keeps everything written to it.
Y_STATICS(CollectingOutputStream);
class CollectingOutputStream final
    : public YInherits<YOutputStream, CollectingOutputStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), p, p + length);
        return kYResultOK;
    }
    Bytes m_bytes;
};

// Deferred data is written as the data its filler makes, byte for byte, whether the room is the
// output data itself or a buffer for another stream; once per occurrence, never merged.
TEST(YPropertyListWriterTest, DeferredDataIsWrittenAsItsBytes) {
    std::vector<YSmartPtr<YData>> contents;
    // Two lengths are large, one is empty and one is tiny, so the filler is tried with big blocks,
    // with no room at all and with a few bytes between other objects.
    for (uint64_t length : {uint64_t{100000}, uint64_t{0}, uint64_t{3}, uint64_t{70000}}) {
        YSmartPtr<YMutableData> bytes = YMutableData::dataWithLength(length);
        // Adding the length makes the blocks start with different values, 160 for 100000 bytes and
        // 112 for 70000, so swapped or shifted contents show up in the byte comparison.
        for (uint64_t i = 0; i < length; ++i)
            bytes->mutableBytes()[i] = static_cast<uint8_t>(i * 7 + length);
        contents.push_back(YSmartPtr<YData>(bytes));
    }
    int calls = 0;
    auto deferred = [&](YData* data) {
        // Holds a plain pointer to the data and a reference to the counter. Both are valid because
        // contents and calls outlive every write in this test.
        auto copyIn = [&calls, data](uint8_t* room, uint64_t length) {
            ++calls;
            EXPECT_EQ(length, data->length());
            // The filler is still called for empty data, with a null room. A null room with a
            // length, or a room without one, is a failure.
            EXPECT_EQ(room == nullptr, length == 0);
            if (length)
                memcpy(room, data->bytes(), length);
            return kYResultOK;
        };
        return YPropertyListDeferredData::dataWithLength(data->length(), copyIn);
    };
    // Builds the same graph twice, with leaf deciding whether each data is placed as it is or
    // deferred. The inner dictionary has a single key, so its entry order cannot make the two
    // outputs differ.
    auto graph = [&](auto leaf) {
        YSmartPtr<YMutableDictionary> inner = YMutableDictionary::dictionary();
        inner->setObjectForKey(leaf(contents[3]), str("k"));
        return arrayOf({str("head"), leaf(contents[0]), leaf(contents[1]), leaf(contents[2]), inner});
    };
    const Bytes expected = written(graph([](YData* data) { return YSmartPtr<YObject>(data); }));
    YSmartPtr<YArray> withDeferred = graph([&](YData* data) { return YSmartPtr<YObject>(deferred(data)); });
    EXPECT_EQ(written(withDeferred), expected);
    // One call for each of the four occurrences, the empty one included.
    EXPECT_EQ(calls, 4);
    YSmartPtr<CollectingOutputStream> stream(new CollectingOutputStream());
    EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(withDeferred, stream, true), kYResultOK);
    EXPECT_EQ(stream->m_bytes, expected);
    // The second write runs the four fillers again, so their bytes are not kept from the first; a
    // filler must be able to deliver the same content repeatedly.
    EXPECT_EQ(calls, 8);

    // Twice in the graph: written twice, as equal data is only without the unique flag.
    YSmartPtr<YPropertyListDeferredData> twice = deferred(contents[2]);
    // The expected bytes come from plain data written with the unique flag off, while the deferred
    // object is written with uniquing on. Equal output shows that even one and the same deferred
    // object gets two entries.
    YSmartPtr<CollectingOutputStream> notUnique(new CollectingOutputStream());
    EXPECT_EQ(
        YPropertyListWriter::writePropertyListToStream(arrayOf({contents[2], contents[2]}), notUnique, false),
        kYResultOK);
    EXPECT_EQ(written(arrayOf({twice, twice})), notUnique->m_bytes);

    // A filler's failure is the write's answer; the room it was given does not stay in the output.
    YSmartPtr<YPropertyListDeferredData> failing = YPropertyListDeferredData::dataWithLength(
        5000, [](uint8_t*, uint64_t) { return kYResultConnectionReset; });
    YSmartPtr<YMutableData> out = YMutableData::data();
    EXPECT_EQ(YPropertyListWriter::appendPropertyListToData(arrayOf({str("before"), failing}), out),
              kYResultConnectionReset);
    // Checks a bound and not an exact length, because the header, the root and "before" may
    // remain, as after other failures. Only the 5000 bytes of room must be gone.
    EXPECT_LT(out->length(), 5000u);
    YSmartPtr<CollectingOutputStream> other(new CollectingOutputStream());
    EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(failing, other, true), kYResultConnectionReset);
}

// Offsets are kept in 32 bits: an object that would start 2 GiB or more into the list fails the
// write instead of getting a wrapped offset. The 2 GiB of data are an untouched mapping written to a
// stream that discards them.
TEST(YPropertyListWriterTest, RefusesObjectsStartingBeyondTwoGiB) {
    const uint64_t length = uint64_t{1} << 31;
    void* block = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        GTEST_SKIP() << "cannot map 2 GiB";
    {
        // The data only borrows the mapping, so this inner scope has to end before munmap;
        // otherwise the object would outlive the memory it points to.
        YSmartPtr<YData> huge = YData::dataWithBytesNoCopy(block, length, false);
        YSmartPtr<LimitedOutputStream> stream(new LimitedOutputStream(UINT64_MAX, kYResultFail));
        // Alone, the data starts at offset 8 and the list is fine.
        EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(huge, stream, true), kYResultOK);
        YSmartPtr<LimitedOutputStream> second(new LimitedOutputStream(UINT64_MAX, kYResultFail));
        // Now "after" would start at 8 + 3 + 6 + 2147483648 = 2147483665: the header, the root,
        // the data's marker with its count, and the data. That exceeds the largest signed 32-bit
        // value. The answer is the writer's own overflow code, as this stream refuses nothing.
        EXPECT_EQ(YPropertyListWriter::writePropertyListToStream(arrayOf({huge, str("after")}), second, true),
                  kYResultOverflow);
    }
    munmap(block, length);
}

TEST(YPropertyListWriterTest, WritesFilesAndTruncatesThem) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("settings.plist");
    // The old content is far longer than the new list. Without truncation its tail would remain,
    // and since a reader finds the trailer from the end of the file, the list would be unreadable.
    ASSERT_TRUE(writeFile(path, std::string(5000, 'z').data(), 5000));
    YSmartPtr<YDictionary> root = YDictionary::dictionaryWithObjectForKey(str("value"), str("key"));
    YSmartPtr<YString> pathString = str(path.c_str());
    ASSERT_EQ(YPropertyListWriter::writePropertyListToFile(root, pathString), kYResultOK);
    EXPECT_EQ(readFile(path), written(root));
    YSmartPtr<YObject> back = YPropertyList::propertyListWithContentsOfFile(pathString);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(root));

    // The parent directory does not exist, and the writer reports this instead of creating it.
    EXPECT_EQ(
        YPropertyListWriter::writePropertyListToFile(root, str((dir.path() + "/missing/x.plist").c_str())),
        kYResultFail);
}

// Our bytes equal plistlib's wherever both writers make the same choices: no dictionary of more
// than one key (plistlib sorts keys, we follow our dictionaries' order), every real a double
// (plistlib has no single-precision reals), and fewer than 65536 objects (at exactly 65536 plistlib
// widens references to 4 bytes, we keep 2).
TEST(YPropertyListWriterTest, MatchesPlistlibBytesForTheSameChoices) {
    if (!ytest::requirePeer(havePython(), "python3 with plistlib"))
        return;
    struct Row {
        const char* name;
        const char* python;
        YSmartPtr<YObject> object;
    };
    // With the root these are 301 objects, enough for two-byte references. Multiplying by 1000
    // keeps the numbers distinct and spreads them over the 1, 2 and 4 byte forms.
    YSmartPtr<YMutableArray> manyNumbers = YMutableArray::array();
    for (int i = 0; i < 300; ++i)
        manyNumbers->addObject(YNumber::numberWithInt(i * 1000));
    const Row rows[] = {
        {"one-key dictionary", "{'a': 1}",
         YDictionary::dictionaryWithObjectForKey(YNumber::numberWithInt(1), str("a"))},
        {"scalars", "['a', 1, True, 1.5, b'xy', '\\u00e9', -5, 70000, 2**40, 2**64-1]",
         arrayOf({str("a"), YNumber::numberWithInt(1), YNumber::numberWithBool(true),
                  YNumber::numberWithDouble(1.5), YData::dataWithBytes("xy", 2), str("\xC3\xA9"),
                  YNumber::numberWithInt(-5), YNumber::numberWithInt(70000),
                  YNumber::numberWithInt64(int64_t{1} << 40), YNumber::numberWithUnsignedInt64(UINT64_MAX)})},
        {"nesting with repeats", "[['x', ['x']], {'k': ['x', 'y' * 20]}]",
         arrayOf({arrayOf({str("x"), arrayOf({str("x")})}),
                  YDictionary::dictionaryWithObjectForKey(arrayOf({str("x"), str("yyyyyyyyyyyyyyyyyyyy")}),
                                                          str("k"))})},
        {"date", "[datetime.datetime(2001, 1, 1, 0, 0, 1, 500000)]",
         arrayOf({YDate::dateWithTimeIntervalSinceReferenceDate(1.5)})},
        {"two-byte references", "[i * 1000 for i in range(300)]", manyNumbers},
    };
    // The shared text is used here for its imports; canon is not called. The Python values become
    // one list literal in row order, so output line i belongs to row i.
    std::string program = std::string(kPythonCanonical) + "values = [\n";
    for (const Row& row : rows)
        program += "    " + std::string(row.python) + ",\n";
    program +=
        "]\nfor v in values: print(plistlib.dumps(v, fmt=plistlib.FMT_BINARY, sort_keys=False).hex())\n";
    const std::vector<std::string> lines = runPython(program, {});
    // Must stop the test on a mismatch, because runPython returns no lines after a failure and the
    // loop below indexes by row.
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Bytes bytes = written(rows[i].object);
        EXPECT_EQ(hexOf(bytes.data(), bytes.size()), lines[i]);
    }
}

// plistlib reads what we write. Values are compared, not bytes: dictionary order, single-precision
// reals and the reference width at 65536 objects differ by design (see the test above).
TEST(YPropertyListWriterTest, PlistlibReadsWhatWeWrite) {
    if (!ytest::requirePeer(havePython(), "python3 with plistlib"))
        return;
    struct Row {
        const char* name;
        YSmartPtr<YObject> object;
    };
    std::vector<Row> rows;

    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    settings->setObjectForKey(str("corvanet"), str("name"));
    settings->setObjectForKey(YNumber::numberWithBool(true), str("enabled"));
    settings->setObjectForKey(YNumber::numberWithBool(false), str("disabled"));
    settings->setObjectForKey(YNumber::numberWithInt(5938), str("port"));
    YSmartPtr<YMutableDictionary> inner = YMutableDictionary::dictionary();
    inner->setObjectForKey(
        arrayOf({str("a"), arrayOf({}), YDictionary::dictionaryWithObjectForKey(str("v"), str("k"))}),
        str("list"));
    inner->setObjectForKey(YMutableDictionary::dictionary(), str("empty"));
    settings->setObjectForKey(inner, str("inner"));
    rows.push_back({"nested dictionaries and arrays", settings});

    // The strings of fourteen and fifteen characters lie on either side of the count that fits the
    // marker's nibble. Fifteen accented letters do the same for UTF-16, and the emoji and the clef
    // need surrogate pairs, so they count as two units each.
    rows.push_back(
        {"strings", arrayOf({YString::string(), str("plain"), str("fourteen chars"), str("fifteen chars!!"),
                             str("caf\xC3\xA9"), str("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
                             str("a\xF0\x9F\x98\x80z\xF0\x9D\x84\x9E"),
                             str("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")})});

    YSmartPtr<YMutableArray> integers = YMutableArray::array();
    // Takes the last value of each width and the first of the next, plus negative numbers, which
    // use eight bytes whatever their size.
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{65535}, int64_t{65536},
                      int64_t{4294967295}, int64_t{4294967296}, INT64_MAX, int64_t{-1}, int64_t{-255},
                      int64_t{-65536}, int64_t{-4294967296}, INT64_MIN})
        integers->addObject(YNumber::numberWithInt64(v));
    integers->addObject(YNumber::numberWithUnsignedInt(0xFFFFFFFFu));
    integers->addObject(YNumber::numberWithUnsignedInt64(0x8000000000000000ull));
    integers->addObject(YNumber::numberWithUnsignedInt64(UINT64_MAX));
    rows.push_back({"integers at every width", integers});

    // 0.0 and -0.0 compare equal as numbers, so merging them would lose a sign; the canonical text
    // shows it because it prints the bits. The two floats are widened to double on both sides
    // before printing, which is exact.
    rows.push_back({"reals", arrayOf({YNumber::numberWithDouble(0.0), YNumber::numberWithDouble(-0.0),
                                      YNumber::numberWithDouble(0.1), YNumber::numberWithDouble(1e300),
                                      YNumber::numberWithDouble(5e-324), YNumber::numberWithDouble(-HUGE_VAL),
                                      YNumber::numberWithFloat(0.1f), YNumber::numberWithFloat(-3.5f)})});
    // The fractions .5 and .25 are exact in binary, so rounding to whole microseconds gives the
    // same count on both sides. Dates before 2001 are stored as negative seconds.
    rows.push_back({"dates", arrayOf({YDate::dateWithTimeIntervalSinceReferenceDate(0),
                                      YDate::dateWithTimeIntervalSinceReferenceDate(0.5),
                                      YDate::dateWithTimeIntervalSince1970(0),
                                      YDate::dateWithTimeIntervalSince1970(1709210096.25),
                                      YDate::dateWithTimeIntervalSinceReferenceDate(-3155673600.0)})});
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    rows.push_back({"data", arrayOf({YData::dataWithBytes(nullptr, 0), YData::dataWithBytes("\0", 1),
                                     YData::dataWithBytes(all.data(), all.size())})});
    rows.push_back({"booleans", arrayOf({YNumber::numberWithBool(true), YNumber::numberWithBool(false)})});

    YSmartPtr<YMutableArray> hundreds = YMutableArray::array();
    for (int i = 0; i < 300; ++i)
        hundreds->addObject(YNumber::numberWithInt(i));
    rows.push_back({"more than 255 objects", hundreds});
    // 70000 distinct numbers and the root need four-byte references. Half of the numbers are
    // negative and take eight bytes each.
    YSmartPtr<YMutableArray> thousands = YMutableArray::array();
    for (int i = 0; i < 70000; ++i)
        thousands->addObject(YNumber::numberWithInt(i - 35000));
    rows.push_back({"more than 65535 objects", thousands});
    // Offsets beyond 65535 and a string longer than the writer's buffer.
    std::string longText;
    // Each letter is two bytes in UTF-16 as well, so the string's payload is 80000 bytes.
    for (int i = 0; i < 40000; ++i)
        longText += "\xC3\xA9";
    rows.push_back({"large offsets",
                    arrayOf({YMutableData::dataWithLength(70000), str(longText.c_str()), str("tail")})});

    // The directory must stay in scope until Python has read the files, since they are removed
    // with it.
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> paths;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Bytes bytes = written(rows[i].object);
        paths.push_back(dir.file(std::to_string(i) + ".bplist"));
        ASSERT_TRUE(writeFile(paths.back(), bytes.data(), bytes.size()));
    }
    // One Python process reads all the files in argument order and prints one line for each, which
    // keeps the lines in step with the rows.
    const std::string program = std::string(kPythonCanonical) +
                                "for path in sys.argv[1:]:\n"
                                "    with open(path, 'rb') as f: print(canon(plistlib.load(f)))\n";
    const std::vector<std::string> lines = runPython(program, paths);
    ASSERT_EQ(lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // The expected text comes from the original object, not from our reader's result, so a
        // mistake shared by our reader and writer cannot cancel out.
        EXPECT_EQ(lines[i], canonical(rows[i].object));
    }
}

}  // namespace
