/*
 * Checks the binary decoder in two ways: on records written by YBinaryEncoder and on records
 * spelled out as hex, where damaged or cut-off input is needed. In both cases the bytes go into a
 * Record, which stays alive while the decoder is read; parse notes the fields, and the decode
 * calls then look them up by key and occurrence, in any order and as often as wanted. Outputs are
 * often preset to a marker value, because a failed read must leave them as they were. YTestNode
 * adds a recursive object to exercise nested records.
 */
#include "modules/BinaryCoder/YBinaryDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"
#include "tests/modules/BinaryCoder/BinaryCoderTestSupport.h"

namespace {

// An exact-size heap copy, so that AddressSanitizer flags any read past the record.
struct Record {
    // An empty record still gets a one-byte block, so the pointer is never null while the length
    // stays 0. The copy is skipped then because data() of an empty vector may be null.
    explicit Record(const std::vector<uint8_t>& bytes)
        : m_bytes(std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1)), m_length(bytes.size()) {
        if (!bytes.empty())
            memcpy(m_bytes.get(), bytes.data(), bytes.size());
    }
    std::unique_ptr<uint8_t[]> m_bytes;
    uint64_t m_length;
};

// Uses EXPECT because it returns a value. A failed parse is therefore reported, but the test goes
// on with the decoder it gets back.
YSmartPtr<YBinaryDecoder> parsed(const Record& record) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    EXPECT_EQ(decoder->parse(record.m_bytes.get(), record.m_length), kYResultOK);
    return decoder;
}

// Makes a null string show up as "<null>", so that it cannot pass for an empty one.
std::string text(YString* string) {
    const char* utf8 = YString::UTF8String(string);
    return utf8 ? utf8 : "<null>";
}

TEST(YBinaryDecoder, ReadsWorkedExample) {
    // A tag is key * 8 + kind, stored as a zigzag varint, so a tag that is not negative appears
    // doubled. 28 is 40, half of it 20 = 2 * 8 + 4: key 2, a string. Integers and lengths are
    // doubled in the same way: D0 0F is 80 + 15 * 128 = 2000 and stands for 1000, and the 04 after
    // the string's tag is length 2. The last byte, 5A, is a field with key 5 and no payload.
    Record record(hexBytes("00 0A 10 D0 0F 28 04 61 62 32 00 00 C0 3F 44 00 00 00 00 00 00 F8 3F 5A"));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    EXPECT_EQ(decoder->fieldCount(), 6u);
    for (uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(decoder->keyAtIndex(i), static_cast<int64_t>(i));
    EXPECT_EQ(decoder->keyAtIndex(6), YBinaryDecoder::kNoKey);

    uint8_t type = 0;
    EXPECT_EQ(decoder->decodeUInt8(&type, 0, 0), kYResultOK);
    EXPECT_EQ(type, 5);
    // The same field reads the same every time and through every integer width.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t u32 = 0;
        int64_t i64 = 0;
        EXPECT_EQ(decoder->decodeUInt32(&u32, 1, 0), kYResultOK);
        EXPECT_EQ(decoder->decodeInt64(&i64, 1, 0), kYResultOK);
        EXPECT_EQ(u32, 1000u);
        EXPECT_EQ(i64, 1000);
    }
    uint8_t truncated = 0;
    // A value too wide for the output is cut to its low bits without an error: 1000 becomes 232.
    EXPECT_EQ(decoder->decodeUInt8(&truncated, 1, 0), kYResultOK);
    EXPECT_EQ(truncated, 1000 & 0xFF);

    // Preset to 7 so that the failed read can be seen to leave it alone. An integer field is not
    // converted to a float but answers "not found".
    float f = 7;
    EXPECT_EQ(decoder->decodeFloat(&f, 1, 0), kYResultNotFound);
    EXPECT_EQ(f, 7);
    YSmartPtr<YString> s;
    EXPECT_EQ(decoder->decodeString(&s, 2, 0), kYResultOK);
    EXPECT_EQ(text(s), "ab");
    EXPECT_EQ(decoder->decodeFloat(&f, 3, 0), kYResultOK);
    EXPECT_EQ(f, 1.5f);
    double d = 0;
    EXPECT_EQ(decoder->decodeDouble(&d, 4, 0), kYResultOK);
    EXPECT_EQ(d, 1.5);
    // Missing keys and occurrences.
    EXPECT_EQ(decoder->decodeUInt8(&type, 9, 0), kYResultNotFound);
    // The key exists, but only once, so occurrence 1 is missing; type keeps the 5 from the earlier
    // read.
    EXPECT_EQ(decoder->decodeUInt8(&type, 0, 1), kYResultNotFound);
    EXPECT_EQ(type, 5);
}

TEST(YBinaryDecoder, RepeatedKeysReadByOccurrence) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    ASSERT_EQ(encoder->encodeUInt64(10, 7), kYResultOK);
    // A different key between the occurrences of key 7, so that they are not neighbours: they are
    // fields 0, 2 and 3.
    ASSERT_EQ(encoder->encodeInt32(1, 3), kYResultOK);
    ASSERT_EQ(encoder->encodeUInt64(20, 7), kYResultOK);
    ASSERT_EQ(encoder->encodeUInt64(30, 7), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    EXPECT_EQ(decoder->occurrenceCount(7), 3u);
    EXPECT_EQ(decoder->occurrenceCount(3), 1u);
    EXPECT_EQ(decoder->occurrenceCount(4), 0u);
    for (uint32_t index = 0; index < 3; ++index) {
        int32_t i32 = 0;
        uint64_t u64 = 0;
        EXPECT_EQ(decoder->decodeInt32(&i32, 7, index), kYResultOK);
        EXPECT_EQ(decoder->decodeUInt64(&u64, 7, index), kYResultOK);
        EXPECT_EQ(i32, 10 * static_cast<int32_t>(index + 1));
        EXPECT_EQ(u64, 10u * (index + 1));
    }
    uint64_t u64 = 99;
    EXPECT_EQ(decoder->decodeUInt64(&u64, 7, 3), kYResultNotFound);
    EXPECT_EQ(u64, 99u);
}

TEST(YBinaryDecoder, IntegerExtremesRoundTrip) {
    const uint64_t unsignedValues[] = {0, 1, 127, 128, 0xFFFFFFFFu, INT64_MAX, uint64_t{1} << 63, UINT64_MAX};
    // Besides the limits of each type, the values sit on both sides of a change in encoded size.
    // Zigzag turns -64 and 63 into 127 and 126, which fit one varint byte, and -65 and 64 into 129
    // and 128, which need two.
    const int64_t signedValues[] = {0, -1, 1, -64, 63, -65, 64, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // All values of an array share one key, so the occurrence number of a value is its position in
    // the array.
    for (uint64_t v : unsignedValues)
        ASSERT_EQ(encoder->encodeUInt64(v, 1), kYResultOK);
    for (int64_t v : signedValues)
        ASSERT_EQ(encoder->encodeInt64(v, 2), kYResultOK);
    ASSERT_EQ(encoder->encodeInt8(-128, 3), kYResultOK);
    ASSERT_EQ(encoder->encodeInt16(-300, 4), kYResultOK);
    ASSERT_EQ(encoder->encodeUInt16(0xFFFF, 5), kYResultOK);
    ASSERT_EQ(encoder->encodeUInt32(0xFFFFFFFFu, 6), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    uint32_t index = 0;
    for (uint64_t v : unsignedValues) {
        SCOPED_TRACE(v);
        uint64_t out = 0;
        EXPECT_EQ(decoder->decodeUInt64(&out, 1, index++), kYResultOK);
        EXPECT_EQ(out, v);
    }
    index = 0;
    for (int64_t v : signedValues) {
        SCOPED_TRACE(v);
        int64_t out = 0;
        EXPECT_EQ(decoder->decodeInteger(&out, 2, index++), kYResultOK);
        EXPECT_EQ(out, v);
    }
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    EXPECT_EQ(decoder->decodeInt8(&i8, 3, 0), kYResultOK);
    EXPECT_EQ(decoder->decodeInt16(&i16, 4, 0), kYResultOK);
    EXPECT_EQ(decoder->decodeUInt16(&u16, 5, 0), kYResultOK);
    EXPECT_EQ(decoder->decodeUInt32(&u32, 6, 0), kYResultOK);
    EXPECT_EQ(i8, -128);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
}

TEST(YBinaryDecoder, FloatingFieldsConvert) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    ASSERT_EQ(encoder->encodeDouble(0.1, 4), kYResultOK);
    ASSERT_EQ(encoder->encodeFloat(0.1f, 3), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    float f = 0;
    double d = 0;
    EXPECT_EQ(decoder->decodeFloat(&f, 4, 0), kYResultOK);
    // The double is narrowed on reading, and 0.1 narrows to the same value as the literal 0.1f.
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(decoder->decodeDouble(&d, 3, 0), kYResultOK);
    // Widening cannot bring back the lost digits, so the expected value is the widened 0.1f and
    // not 0.1.
    EXPECT_EQ(d, static_cast<double>(0.1f));
    int64_t i = 0;
    // Conversion works between the two floating kinds but not from them to an integer.
    EXPECT_EQ(decoder->decodeInt64(&i, 4, 0), kYResultNotFound);

    YSmartPtr<YObject> object;
    // Read as an object, the number keeps the kind it was stored with, so no precision is lost on
    // this way.
    EXPECT_EQ(decoder->decodeObject(&object, 4, 0), kYResultOK);
    YNumber* number = yQuery<YNumber>(object.get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->kind(), YNumberKindDouble);
    EXPECT_EQ(number->doubleValue(), 0.1);
}

TEST(YBinaryDecoder, DecodeObjectByKind) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    ASSERT_EQ(encoder->encodeInt64(-5, 0), kYResultOK);
    ASSERT_EQ(encoder->encodeFloat(2.5f, 1), kYResultOK);
    ASSERT_EQ(encoder->encodeBytes("\x01\x02\x03", 3, 2), kYResultOK);
    ASSERT_EQ(encoder->encodeString(YString::stringWithUTF8String("hi"), 3), kYResultOK);
    // A null object is written as a field of its own, so the key is present in the record.
    ASSERT_EQ(encoder->encodeObject(nullptr, 4), kYResultOK);
    YSmartPtr<MDataEncoder> child = encoder->newEncoder();
    ASSERT_EQ(encoder->encodeEncoder(child, 5), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);

    YSmartPtr<YObject> object;
    ASSERT_EQ(decoder->decodeObject(&object, 0, 0), kYResultOK);
    ASSERT_NE(yQuery<YNumber>(object.get()), nullptr);
    EXPECT_EQ(yQuery<YNumber>(object.get())->int64Value(), -5);
    ASSERT_EQ(decoder->decodeObject(&object, 1, 0), kYResultOK);
    ASSERT_NE(yQuery<YNumber>(object.get()), nullptr);
    EXPECT_EQ(yQuery<YNumber>(object.get())->kind(), YNumberKindFloat);
    ASSERT_EQ(decoder->decodeObject(&object, 2, 0), kYResultOK);
    ASSERT_NE(yQuery<YData>(object.get()), nullptr);
    EXPECT_EQ(memcmp(yQuery<YData>(object.get())->bytes(), "\x01\x02\x03", 3), 0);
    ASSERT_EQ(decoder->decodeObject(&object, 3, 0), kYResultOK);
    EXPECT_EQ(text(yQuery<YString>(object.get())), "hi");
    // A null field hands out the shared null and answers "not found".
    EXPECT_EQ(decoder->decodeObject(&object, 4, 0), kYResultNotFound);
    EXPECT_EQ(object.get(), YNull::null().get());
    // A nested record is no plain object: the output keeps what it held.
    EXPECT_EQ(decoder->decodeObject(&object, 5, 0), kYResultFail);
    EXPECT_EQ(object.get(), YNull::null().get());
    // Key 6 was not written at all. The code is the same as for the null field above, so it alone
    // does not tell a caller which of the two happened.
    EXPECT_EQ(decoder->decodeObject(&object, 6, 0), kYResultNotFound);
}

TEST(YBinaryDecoder, BytesAndStrings) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    ASSERT_EQ(encoder->encodeBytes("abcd", 4, 1), kYResultOK);
    ASSERT_EQ(encoder->encodeString(YString::string(), 2), kYResultOK);
    // A null pointer is accepted along with length 0, and reading the field back below gives an
    // empty data object, not a null one.
    ASSERT_EQ(encoder->encodeBytes(nullptr, 0, 3), kYResultOK);
    Record record(collected(encoder));
    // Not UTF-8: a lone continuation byte, under key 4.
    std::vector<uint8_t> bytes = collected(encoder);
    // 48 is 72, half of it 36 = 4 * 8 + 4: key 4, a string; 02 is length 1. It is appended by
    // hand, which works because a record is just its fields one after another.
    for (uint8_t b : hexBytes("48 02 80"))
        bytes.push_back(b);
    Record withBadText(bytes);
    YSmartPtr<YBinaryDecoder> decoder = parsed(withBadText);

    char exact[4] = {};
    EXPECT_EQ(decoder->decodeBytes(exact, 4, 1, 0), kYResultOK);
    EXPECT_EQ(memcmp(exact, "abcd", 4), 0);
    // One byte too small for the four stored. The call must fail without writing a partial copy,
    // which the first byte shows.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(decoder->decodeBytes(small, 3, 1, 0), kYResultFail);
    EXPECT_EQ(small[0], 'x');
    uint64_t length = 0;
    EXPECT_EQ(decoder->decodeBytesLength(&length, 1, 0), kYResultOK);
    EXPECT_EQ(length, 4u);
    YSmartPtr<YData> data;
    EXPECT_EQ(decoder->decodeData(&data, 3, 0), kYResultOK);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 0u);
    EXPECT_EQ(decoder->decodeData(&data, 2, 0), kYResultNotFound);  // a string is not bytes

    YSmartPtr<YString> s;
    EXPECT_EQ(decoder->decodeString(&s, 2, 0), kYResultOK);
    ASSERT_TRUE(s);
    // A stored empty string comes back as a real object, so it can be told from the null result of
    // the next read.
    EXPECT_EQ(s->length(), 0u);
    // Text that is not valid UTF-8 answers OK but replaces the previous string with null, so a
    // caller has to check the pointer as well as the code.
    EXPECT_EQ(decoder->decodeString(&s, 4, 0), kYResultOK);
    EXPECT_FALSE(s);
}

TEST(YBinaryDecoder, QueriesAnswerForClassAndInterface) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    MDataDecoder* asInterface = yQuery<MDataDecoder>(decoder.get());
    ASSERT_NE(asInterface, nullptr);
    // The query also works from the interface back to the class and must arrive at the same
    // object.
    EXPECT_EQ(yQuery<YBinaryDecoder>(asInterface), decoder.get());
    EXPECT_EQ(decoder->fieldCount(), 0u);
    // A null pointer with length 0 is a valid empty record, not an error.
    EXPECT_EQ(decoder->parse(nullptr, 0), kYResultOK);
    EXPECT_EQ(decoder->fieldCount(), 0u);
}

// A self-coding tree: a name, a list of values and child nodes as nested records.
Y_STATICS(YTestNode);
// Key 1 holds the name, key 2 is repeated for each value and key 3 for each child. The order
// within a key is kept, so the lists come back as they were written.
class YTestNode final : public YInheritsImplements1<YObject, MDataCoding, YTestNode_statics::typeNameVal> {
public:
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        Y_RETURN_IF_FAILED(encoder->encodeString(m_name, 1));
        for (int32_t v : m_values)
            Y_RETURN_IF_FAILED(encoder->encodeInt32(v, 2));
        // Each child is written through encodeObject and ends up as a nested record, so the
        // encoding recurses down the tree and the keys 1 to 3 can be used again on every level.
        for (const YSmartPtr<YTestNode>& child : m_children)
            Y_RETURN_IF_FAILED(encoder->encodeObject(child, 3));
        return kYResultOK;
    }
    // Appends to the two lists without emptying them, so it expects a newly created node. A
    // failure leaves the node with what was read up to then.
    YResult initWithCoder(MDataDecoder* decoder) override {
        Y_RETURN_IF_FAILED(decoder->decodeString(&m_name, 1, 0));
        for (uint32_t i = 0; i < decoder->occurrenceCount(2); ++i) {
            int32_t v = 0;
            Y_RETURN_IF_FAILED(decoder->decodeInt32(&v, 2, i));
            m_values.push_back(v);
        }
        for (uint32_t i = 0; i < decoder->occurrenceCount(3); ++i) {
            YSmartPtr<MDataDecoder> nested;
            // Each child is read from its own nested decoder, whose keys and occurrences are
            // separate from the parent's.
            Y_RETURN_IF_FAILED(decoder->decodeCoder(&nested, 3, i));
            YSmartPtr<YTestNode> child(new YTestNode());
            Y_RETURN_IF_FAILED(child->initWithCoder(nested));
            m_children.push_back(child);
        }
        return kYResultOK;
    }
    // Writes the tree as one line of text, so that two trees can be compared, children and order
    // included, with a single string comparison. Each value is followed by a comma, the last one
    // too.
    std::string dump() const {
        std::string out = text(m_name) + "(";
        for (int32_t v : m_values)
            out += std::to_string(v) + ",";
        for (const YSmartPtr<YTestNode>& child : m_children)
            out += child->dump();
        return out + ")";
    }
    YSmartPtr<YString> m_name;
    std::vector<int32_t> m_values;
    std::vector<YSmartPtr<YTestNode>> m_children;
};

YSmartPtr<YTestNode> node(const char* name,
                          std::vector<int32_t> values,
                          std::vector<YSmartPtr<YTestNode>> children) {
    YSmartPtr<YTestNode> n(new YTestNode());
    n->m_name = YString::stringWithUTF8String(name);
    n->m_values = std::move(values);
    n->m_children = std::move(children);
    return n;
}

TEST(YBinaryDecoder, NestedObjectsRoundTrip) {
    YSmartPtr<YTestNode> tree = node(
        "root", {1, -2}, {node("a", {300}, {node("a1", {}, {}), node("a2", {-1}, {})}), node("b", {}, {})});
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // A plain integer ahead of the tree, used further down as the field that is no nested record.
    ASSERT_EQ(encoder->encodeUInt8(9, 0), kYResultOK);
    ASSERT_EQ(encoder->encodeObject(tree, 1), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);

    // Two levels down by hand: root -> a -> a2.
    YSmartPtr<MDataDecoder> root;
    YSmartPtr<MDataDecoder> a;
    YSmartPtr<MDataDecoder> a2;
    ASSERT_EQ(decoder->decodeCoder(&root, 1, 0), kYResultOK);
    ASSERT_EQ(root->decodeCoder(&a, 3, 0), kYResultOK);
    // Occurrence 1 of key 3 is the second child, since the children share the key.
    ASSERT_EQ(a->decodeCoder(&a2, 3, 1), kYResultOK);
    YSmartPtr<YString> name;
    ASSERT_EQ(a2->decodeString(&name, 1, 0), kYResultOK);
    EXPECT_EQ(text(name), "a2");
    // Not a nested record: -9, output untouched.
    YSmartPtr<MDataDecoder> none;
    EXPECT_EQ(decoder->decodeCoder(&none, 0, 0), kYResultNotFound);
    EXPECT_FALSE(none);

    YSmartPtr<YTestNode> back(new YTestNode());
    // The same root decoder was already used above; reading does not use up its fields, so the
    // whole tree can still be built from it.
    ASSERT_EQ(back->initWithCoder(root), kYResultOK);
    EXPECT_EQ(back->dump(), tree->dump());
    EXPECT_EQ(back->dump(), "root(1,-2,a(300,a1()a2(-1,))b())");
}

TEST(YBinaryDecoder, NestingDepthIsBounded) {
    // Record i holds record i-1 at key 6; the innermost holds one integer.
    YSmartPtr<YBinaryEncoder> inner = YBinaryEncoder::encoder();
    ASSERT_EQ(inner->encodeInt32(42, 1), kYResultOK);
    // Two levels more than allowed, so that the descent has to stop at the limit and cannot simply
    // run out of records.
    const uint32_t levels = YBinaryDecoder::kMaxNestingDepth + 2;
    for (uint32_t i = 0; i < levels; ++i) {
        YSmartPtr<YBinaryEncoder> outer = YBinaryEncoder::encoder();
        ASSERT_EQ(outer->encodeEncoder(inner, 6), kYResultOK);
        inner = outer;
    }
    Record record(collected(inner));
    YSmartPtr<MDataDecoder> current = parsed(record);
    uint32_t depth = 0;
    YResult result = kYResultOK;
    while (true) {
        YSmartPtr<MDataDecoder> next;
        result = current->decodeCoder(&next, 6, 0);
        // Failure codes are negative, so the loop ends at the first record that cannot be opened.
        if (result < 0)
            break;
        current = next;
        ++depth;
    }
    // The innermost record has no key 6 and would answer "not found"; a plain failure therefore
    // shows that the limit stopped the descent.
    EXPECT_EQ(result, kYResultFail);
    EXPECT_EQ(depth, YBinaryDecoder::kMaxNestingDepth);
}

TEST(YBinaryDecoder, EveryTruncationKeepsTheFieldsBeforeTheCut) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // Key 16 gives the tag value 256, which takes two varint bytes, so this field also offers a
    // cut inside a tag.
    ASSERT_EQ(encoder->encodeUInt64(UINT64_MAX, 16), kYResultOK);
    ASSERT_EQ(encoder->encodeFloat(1.5f, 1), kYResultOK);
    ASSERT_EQ(encoder->encodeDouble(2.5, 2), kYResultOK);
    ASSERT_EQ(encoder->encodeBytes("xyz", 3, 3), kYResultOK);
    ASSERT_EQ(encoder->encodeString(YString::stringWithUTF8String("text"), 4), kYResultOK);
    ASSERT_EQ(encoder->encodeObject(nullptr, 5), kYResultOK);
    YSmartPtr<MDataEncoder> child = encoder->newEncoder();
    ASSERT_EQ(child->encodeInt32(-1000, 0), kYResultOK);
    ASSERT_EQ(encoder->encodeEncoder(child, 6), kYResultOK);
    const std::vector<uint8_t> full = collected(encoder);
    // Where each field ends, and where the payload of those that have a length or a fixed size
    // begins (just after the tag, or after the length varint).
    const uint64_t ends[] = {12, 17, 26, 31, 37, 38, 43};

    // A cut inside a tag, an integer or a length varint is refused and leaves no fields. Any other
    // cut keeps every field before it readable as written; a cut inside a payload keeps that
    // field too, answering as cut off.
    for (uint64_t cut = 1; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Record record(std::vector<uint8_t>(full.begin(), full.begin() + cut));
        YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
        const YResult result = decoder->parse(record.m_bytes.get(), record.m_length);
        uint64_t whole = 0;
        // Counts the fields that lie entirely before the cut. At cut 29 the ends 12, 17 and 26
        // qualify, so whole is 3 and the cut lies 3 bytes into the bytes field.
        while (whole < std::size(ends) && ends[whole] <= cut)
            ++whole;
        const bool onBoundary = whole > 0 && ends[whole - 1] == cut;
        // Field starts: a cut in the first bytes of a field (its tag, its varint) is refused.
        const uint64_t fieldStart = whole > 0 ? ends[whole - 1] : 0;
        const uint64_t into = cut - fieldStart;
        bool refused;
        switch (whole) {
            case 0: refused = true; break;               // cut inside the integer field
            case 1: case 2: refused = into < 1; break;   // float, double: after the tag
            case 3: case 4: refused = into < 2; break;   // bytes, string: tag and length
            case 6: refused = into < 2; break;           // nested record: tag and length
            // Reached with 5 or 7 whole fields. The null field is a single byte and nothing
            // follows the last field, so in both cases the cut is on a boundary.
            default: refused = false; break;
        }
        if (onBoundary)
            refused = false;
        if (refused) {
            EXPECT_EQ(result, kYResultFail);
            // A refused record keeps nothing, not even the complete fields ahead of the cut.
            EXPECT_EQ(decoder->fieldCount(), 0u);
            continue;
        }
        ASSERT_EQ(result, kYResultOK);
        // Off a boundary, the field that was cut in its payload is counted too, because its tag
        // and length were readable.
        EXPECT_EQ(decoder->fieldCount(), onBoundary ? whole : whole + 1);
        uint64_t big = 0;
        EXPECT_EQ(decoder->decodeUInt64(&big, 16, 0), kYResultOK);
        EXPECT_EQ(big, UINT64_MAX);
        float f = -1;
        EXPECT_EQ(decoder->decodeFloat(&f, 1, 0), whole >= 2 ? kYResultOK : kYResultNotFound);
        EXPECT_EQ(f, whole >= 2 ? 1.5f : -1.0f);
        double d = -1;
        EXPECT_EQ(decoder->decodeDouble(&d, 2, 0), whole >= 3 ? kYResultOK : kYResultNotFound);
        EXPECT_EQ(d, whole >= 3 ? 2.5 : -1.0);
        YSmartPtr<YData> data = YData::dataWithBytes("old", 3);
        // At cut 29 the bytes field is noted but incomplete: decodeData answers OK and leaves
        // "old" in place. Numbers differ, since a cut-off float or double answers "not found".
        const bool bytesNoted = whole >= 4 || (whole == 3 && !onBoundary);
        EXPECT_EQ(decoder->decodeData(&data, 3, 0), bytesNoted ? kYResultOK : kYResultNotFound);
        EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()),
                  whole >= 4 ? "xyz" : "old");
    }
}

// A cut-off field answers as the record's reader expects: the fields before it are read as usual
// and the cut-off one gives no value (-9 for numbers; 0 with the output as it was for bytes and
// text; 0 and no decoder for a nested record).
TEST(YBinaryDecoder, PayloadPastTheEndEndsTheScan) {
    struct Row {
        const char* name;
        const char* bytes;  // key 1 holds 5, then the cut-off field at key 2
    };
    // In each row 10 0A is key 1 with the value 5. The next tag has key 2: 22 is a float, 24 a
    // double, 26 bytes, 28 a string and 2C a nested record. Lengths are zigzag coded, so 08
    // promises 4 bytes where 2 follow, and 7E promises 63 where 1 follows.
    const Row rows[] = {
        {"float short by a byte", "10 0A 22 00 00 C0"},
        {"double short by a byte", "10 0A 24 00 00 00 00 00 00 F8"},
        {"bytes length beyond the end", "10 0A 26 08 01 02"},
        {"string length beyond the end", "10 0A 28 02"},
        {"record length beyond the end", "10 0A 2C 7E 00"},
        // 2^62: would wrap a cursor that adds before comparing.
        {"huge length", "10 0A 26 80 80 80 80 80 80 80 80 80 01"},
        {"largest positive length", "10 0A 26 FE FF FF FF FF FF FF FF FF 01 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Record record(hexBytes(row.bytes));
        YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
        ASSERT_EQ(decoder->parse(record.m_bytes.get(), record.m_length), kYResultOK);
        EXPECT_EQ(decoder->fieldCount(), 2u);
        EXPECT_EQ(decoder->keyAtIndex(1), 2);
        int32_t before = 0;
        EXPECT_EQ(decoder->decodeInt32(&before, 1, 0), kYResultOK);
        EXPECT_EQ(before, 5);

        float f = 7;
        double d = 7;
        EXPECT_EQ(decoder->decodeFloat(&f, 2, 0), kYResultNotFound);
        EXPECT_EQ(decoder->decodeDouble(&d, 2, 0), kYResultNotFound);
        EXPECT_EQ(f, 7.0f);
        EXPECT_EQ(d, 7.0);
        YSmartPtr<YData> data = YData::dataWithBytes("old", 3);
        // A second reference to the same object, so that the comparison by pointer shows the
        // output was not replaced, not even by an equal copy.
        YSmartPtr<YData> kept = data;
        (void)decoder->decodeData(&data, 2, 0);
        EXPECT_EQ(data.get(), kept.get());
        YSmartPtr<YString> string = YString::stringWithUTF8String("old");
        YString* keptString = string.get();
        (void)decoder->decodeString(&string, 2, 0);
        EXPECT_EQ(string.get(), keptString);
        uint8_t buffer[4] = {9, 9, 9, 9};
        (void)decoder->decodeBytes(buffer, 4, 2, 0);
        EXPECT_EQ(buffer[0], 9);
        YSmartPtr<YObject> object = kept;
        (void)decoder->decodeObject(&object, 2, 0);
        EXPECT_EQ(object.get(), kept.get());
        YSmartPtr<MDataDecoder> nested;
        (void)decoder->decodeCoder(&nested, 2, 0);
        EXPECT_FALSE(nested);
        // The cut-off field still counts as an occurrence, so a count above zero does not promise
        // a readable value.
        EXPECT_EQ(decoder->occurrenceCount(2), 1u);
    }
    // A cut-off float or double reads as an object as it reads as a number.
    for (const char* hex : {"10 0A 22 00 00 C0", "10 0A 24 00 00 00 00 00 00 F8"}) {
        SCOPED_TRACE(hex);
        Record record(hexBytes(hex));
        YSmartPtr<YBinaryDecoder> decoder = parsed(record);
        YSmartPtr<YObject> object;
        EXPECT_EQ(decoder->decodeObject(&object, 2, 0), kYResultNotFound);
        EXPECT_FALSE(object);
    }
    // The read of the field's own kind answers 0 (the others answer as for any kind mismatch).
    Record bytes(hexBytes("10 0A 26 08 01 02"));
    YSmartPtr<YBinaryDecoder> decoder = parsed(bytes);
    YSmartPtr<YData> data;
    // OK does not mean that a value was delivered: the output started out empty and still is, so
    // callers must look at the pointer.
    EXPECT_EQ(decoder->decodeData(&data, 2, 0), kYResultOK);
    EXPECT_FALSE(data);
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(decoder->decodeBytes(buffer, 4, 2, 0), kYResultOK);
    EXPECT_EQ(buffer[0], 9);
    YSmartPtr<YObject> object = YNull::null();
    EXPECT_EQ(decoder->decodeObject(&object, 2, 0), kYResultOK);
    EXPECT_EQ(object.get(), YNull::null().get());
    Record text(hexBytes("10 0A 28 02"));
    decoder = parsed(text);
    YSmartPtr<YString> string;
    EXPECT_EQ(decoder->decodeString(&string, 2, 0), kYResultOK);
    EXPECT_FALSE(string);
    Record nestedRecord(hexBytes("10 0A 2C 7E 00"));
    decoder = parsed(nestedRecord);
    // Starts out with a real decoder to show that this read clears its output, unlike the reads of
    // bytes and text, which leave theirs alone.
    YSmartPtr<MDataDecoder> nested = YBinaryDecoder::decoder();
    EXPECT_EQ(decoder->decodeCoder(&nested, 2, 0), kYResultOK);
    EXPECT_FALSE(nested);
}

struct MalformedRow {
    const char* name;
    const char* bytes;
    YResult expected;
};

TEST(YBinaryDecoder, MalformedRecordsAnswerCodes) {
    // 0E is 14, half of it 7: key 0 with kind 7, which no field uses. In 16 01 the length 01 is
    // zigzag for -1. A 64-bit varint has at most ten bytes and the tenth has room for bit 63 only,
    // so an eleventh byte, or 02 in the tenth, is an overflow.
    const MalformedRow rows[] = {
        {"kind 7", "0E", kYResultFail},
        {"kind 7 after a good field", "00 02 1E", kYResultFail},
        {"tag cut inside its varint", "80", kYResultFail},
        {"integer payload missing", "00", kYResultFail},
        {"integer cut inside its varint", "00 FF FF", kYResultFail},
        {"tag of eleven bytes", "80 80 80 80 80 80 80 80 80 80 00", kYResultOverflow},
        {"integer with bits beyond 64", "00 FF FF FF FF FF FF FF FF FF 02", kYResultOverflow},
        {"negative length", "16 01", kYResultFail},
        {"length varint cut off", "16", kYResultFail},
    };
    for (const MalformedRow& row : rows) {
        SCOPED_TRACE(row.name);
        Record record(hexBytes(row.bytes));
        YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
        EXPECT_EQ(decoder->parse(record.m_bytes.get(), record.m_length), row.expected);
        // Holds for the row with a good first field as well: 00 02 was readable, but the bad tag
        // after it discards the whole record.
        EXPECT_EQ(decoder->fieldCount(), 0u);
        int64_t v = 0;
        EXPECT_EQ(decoder->decodeInt64(&v, 0, 0), kYResultNotFound);
    }
}

TEST(YBinaryDecoder, NestedParseFailureIsAnswered) {
    // A well-formed outer record holding the nested bytes 0E (kind 7).
    Record record(hexBytes("3C 02 0E 10 02"));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    YSmartPtr<MDataDecoder> nested;
    // The outer parse does not look inside a nested record, so the bad kind comes to light only
    // when that record is opened. 3C is 60, half of it 30 = 3 * 8 + 6: key 3, nested record.
    EXPECT_EQ(decoder->decodeCoder(&nested, 3, 0), kYResultFail);
    EXPECT_FALSE(nested);
    int32_t v = 0;
    // The field after the damaged record is still readable, because the length of the record told
    // the outer scan where it begins.
    EXPECT_EQ(decoder->decodeInt32(&v, 1, 0), kYResultOK);
    EXPECT_EQ(v, 1);
}

TEST(YBinaryDecoder, ReparseReplacesFields) {
    Record first(hexBytes("00 02 10 04"));
    Record second(hexBytes("28 00"));
    YSmartPtr<YBinaryDecoder> decoder = parsed(first);
    EXPECT_EQ(decoder->fieldCount(), 2u);
    // Parsing again starts afresh: the two old fields are gone and only key 2, an empty string,
    // remains.
    ASSERT_EQ(decoder->parse(second.m_bytes.get(), second.m_length), kYResultOK);
    EXPECT_EQ(decoder->fieldCount(), 1u);
    EXPECT_EQ(decoder->occurrenceCount(0), 0u);
    EXPECT_EQ(decoder->keyAtIndex(0), 2);
}

TEST(YBinaryDecoder, KeysAboveAndBetweenThoseNotedAreAbsent) {
    // The key index holds only the keys up to the highest one a record has: keys in a gap, above
    // the highest and those a previous, longer record had all answer as missing.
    Record wide(hexBytes("00 02 50 04 F0 03 06"));  // keys 0, 5, 31
    // The values are doubled by zigzag: 0A is 5, 0C is 6 and 0E is 7. Key 2 occurs on both sides
    // of key 0, so its occurrences are not neighbours.
    Record narrow(hexBytes("20 0A 00 0C 20 0E"));   // keys 2, 0, 2
    YSmartPtr<YBinaryDecoder> decoder = parsed(wide);
    int32_t v = -1;
    ASSERT_EQ(decoder->decodeInt32(&v, 31, 0), kYResultOK);
    EXPECT_EQ(v, 3);
    // Reuses the decoder that has just noted key 31, so anything left over from the wider record
    // would show up in the loop below.
    ASSERT_EQ(decoder->parse(narrow.m_bytes.get(), narrow.m_length), kYResultOK);
    for (int32_t key : {1, 3, 5, 31}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(decoder->occurrenceCount(key), 0u);
        EXPECT_EQ(decoder->decodeInt32(&v, key, 0), kYResultNotFound);
    }
    // Still the value read from the wide record, as none of the four failed reads touched it.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(decoder->occurrenceCount(2), 2u);
    // The later occurrence first, then the first one.
    ASSERT_EQ(decoder->decodeInt32(&v, 2, 1), kYResultOK);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(decoder->decodeInt32(&v, 2, 0), kYResultOK);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(decoder->decodeInt32(&v, 0, 0), kYResultOK);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(decoder->decodeInt32(&v, 0, 1), kYResultNotFound);
}

TEST(YBinaryDecoder, ManyFieldsGrowTheVectors) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // Spreads the fields over the keys 0 to 2 in turn. Key 1 gets 1, 4, 7 and so on up to 997, so
    // its occurrence n holds 3 * n + 1, and 3 * 332 + 1 is 997.
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(encoder->encodeInt32(i, i % 3), kYResultOK);
    Record record(collected(encoder));
    YSmartPtr<YBinaryDecoder> decoder = parsed(record);
    EXPECT_EQ(decoder->fieldCount(), 1000u);
    EXPECT_EQ(decoder->occurrenceCount(1), 333u);
    int32_t v = 0;
    EXPECT_EQ(decoder->decodeInt32(&v, 1, 332), kYResultOK);
    EXPECT_EQ(v, 997);
}

TEST(YBinaryDecoder, OccurrencesReadInAnyOrder) {
    // Keys inside the directly indexed range (0, 3, 31), just past it (32) and negative, in a
    // record short enough for the decoder's own notes and in one that needs a block.
    const int32_t keys[] = {3, 32, -2, 0, 31};
    for (int32_t fields : {10, 16, 17, 400}) {
        SCOPED_TRACE(fields);
        YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
        // Every field stores its own position, so a value that is read tells which field the
        // decoder picked.
        for (int32_t i = 0; i < fields; ++i)
            ASSERT_EQ(encoder->encodeInt32(i, keys[i % 5]), kYResultOK);
        Record record(collected(encoder));
        YSmartPtr<YBinaryDecoder> decoder = parsed(record);
        ASSERT_EQ(decoder->fieldCount(), static_cast<uint64_t>(fields));
        for (int k = 0; k < 5; ++k) {
            const int32_t key = keys[k];
            // Rounds (fields - k) / 5 up. With 17 fields, k = 1 has the positions 1, 6, 11 and 16,
            // and (17 - 1 + 4) / 5 is 4; k = 2 has 2, 7 and 12, and 19 / 5 is 3.
            const uint32_t count = static_cast<uint32_t>((fields - k + 4) / 5);
            SCOPED_TRACE(key);
            EXPECT_EQ(decoder->occurrenceCount(key), count);
            int32_t v = -1;
            // The index equal to the count is the first one past the end.
            EXPECT_EQ(decoder->decodeInt32(&v, key, count), kYResultNotFound);
            // Backwards, then forwards interleaved with another key, then every other one.
            for (uint32_t i = count; i-- > 0;) {
                ASSERT_EQ(decoder->decodeInt32(&v, key, i), kYResultOK);
                // Occurrence i of keys[k] was written in round i of the five keys, at position 5 *
                // i + k.
                EXPECT_EQ(v, static_cast<int32_t>(5 * i) + k);
            }
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(decoder->decodeInt32(&v, key, i), kYResultOK);
                EXPECT_EQ(v, static_cast<int32_t>(5 * i) + k);
                // Reading another key in between must not disturb the walk through this one; the
                // next turn of the loop would show it.
                ASSERT_EQ(decoder->decodeInt32(&v, keys[(k + 1) % 5], 0), kYResultOK);
            }
            for (uint32_t i = 0; i < count; i += 2) {
                ASSERT_EQ(decoder->decodeInt32(&v, key, i), kYResultOK);
                EXPECT_EQ(v, static_cast<int32_t>(5 * i) + k);
            }
        }
        // Keys 1 and 33 were not written, though their neighbours 0 and 32 were.
        EXPECT_EQ(decoder->occurrenceCount(1), 0u);
        EXPECT_EQ(decoder->occurrenceCount(33), 0u);
    }
}

}  // namespace
