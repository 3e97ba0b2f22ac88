/*
 * Checks the bytes YBinaryEncoder writes, first against hand-worked hex and then by comparing its
 * outputs with each other: collected in memory, sent to a stream, returned by encodeToData or
 * written through a FieldWriter. A field is a tag varint, followed by a value, by a length and
 * payload, or by nothing for null. The record classes supply the bodies: the encoder calls their
 * encodeWithCoder, and they call back into the encoder they are given. expectedRecord builds one
 * such body without the encoder, so nesting is checked against independent bytes. Streams with a
 * byte budget show where writing stops after a failure.
 */
#include "modules/BinaryCoder/YBinaryEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "tests/modules/BinaryCoder/BinaryCoderTestSupport.h"

namespace {

// One case of the byte table: write makes its calls on an encoder and returns their joined result,
// expected is the whole output as hex text, and name labels a failure through SCOPED_TRACE.
struct EncodeRow {
    const char* name;
    std::function<YResult(YBinaryEncoder*)> write;
    const char* expected;
};

// The tags in the table follow zigzag(key * 8 + kind), written as a varint. A string (kind 4) at
// key 2 gives 20, zigzagged to 40, which is 28 in hex. Key -1 with kind 0 gives -8, zigzagged to
// 15, or 0F. Key 16 gives 128, doubled to 256, the first positive key of kind 0 to need three
// digits of hex and a second byte: 80 02. The other kinds here are 1 float, 2 double, 3 bytes, 5
// null and 6 nested record.
TEST(YBinaryEncoder, WritesExactBytes) {
    // Signed values are zigzagged: -1 becomes 1, and 300 becomes 600, whose low seven bits give D8
    // with the continuation bit, then 04. Unsigned values are rotated left by one bit in 64, which
    // doubles them while bit 63 is clear: 255 becomes 510, FE 03. Lengths are doubled too, so
    // three bytes of text are announced as 06. Floats and doubles follow their tag as four or
    // eight bytes, lowest byte first.
    const EncodeRow rows[] = {
        {"worked example",
         [](YBinaryEncoder* e) {
             YResult r = e->encodeUInt8(5, 0);
             r |= e->encodeUInt32(1000, 1);
             return r | e->encodeString(YString::stringWithUTF8String("ab"), 2);
         },
         "00 0A 10 D0 0F 28 04 61 62"},
        {"float", [](YBinaryEncoder* e) { return e->encodeFloat(1.5f, 3); }, "32 00 00 C0 3F"},
        {"double", [](YBinaryEncoder* e) { return e->encodeDouble(1.5, 4); }, "44 00 00 00 00 00 00 F8 3F"},
        {"null object", [](YBinaryEncoder* e) { return e->encodeObject(nullptr, 5); }, "5A"},
        {"two-byte tag", [](YBinaryEncoder* e) { return e->encodeInt32(0, 16); }, "80 02 00"},
        {"int32 -1", [](YBinaryEncoder* e) { return e->encodeInt32(-1, 0); }, "00 01"},
        {"int32 300", [](YBinaryEncoder* e) { return e->encodeInt32(300, 0); }, "00 D8 04"},
        {"int8 -128 sign-extended", [](YBinaryEncoder* e) { return e->encodeInt8(-128, 0); }, "00 FF 01"},
        {"int16 min", [](YBinaryEncoder* e) { return e->encodeInt16(INT16_MIN, 0); }, "00 FF FF 03"},
        {"uint8 255 zero-extended", [](YBinaryEncoder* e) { return e->encodeUInt8(255, 0); }, "00 FE 03"},
        {"uint16 max", [](YBinaryEncoder* e) { return e->encodeUInt16(0xFFFF, 0); }, "00 FE FF 07"},
        {"uint32 max", [](YBinaryEncoder* e) { return e->encodeUInt32(0xFFFFFFFFu, 0); },
         "00 FE FF FF FF 1F"},
        // Rotation moves bit 63 to bit 0.
        {"uint64 2^63", [](YBinaryEncoder* e) { return e->encodeUInt64(uint64_t{1} << 63, 0); }, "00 01"},
        {"uint64 max", [](YBinaryEncoder* e) { return e->encodeUInt64(UINT64_MAX, 0); },
         "00 FF FF FF FF FF FF FF FF FF 01"},
        {"int64 min", [](YBinaryEncoder* e) { return e->encodeInt64(INT64_MIN, 0); },
         "00 FF FF FF FF FF FF FF FF FF 01"},
        {"integer", [](YBinaryEncoder* e) { return e->encodeInteger(-64, 1); }, "10 7F"},
        {"empty string keeps its length",
         [](YBinaryEncoder* e) { return e->encodeString(YString::string(), 2); }, "28 00"},
        {"multibyte text",
         [](YBinaryEncoder* e) { return e->encodeString(YString::stringWithUTF8String("h\xC3\xA9"), 2); },
         "28 06 68 C3 A9"},
        {"string stops at first zero byte",
         [](YBinaryEncoder* e) {
             // The explicit length of 3 is needed to get the zero byte into the string, since a C
             // string would end there. The expected length 02 stands for one byte, so neither the
             // zero nor the b is written.
             return e->encodeString(YString::stringWithBytes("a\0b", 3, YStringEncodingUTF8), 2);
         },
         "28 02 61"},
        {"empty bytes keep their length", [](YBinaryEncoder* e) { return e->encodeBytes(nullptr, 0, 1); },
         "16 00"},
        {"bytes", [](YBinaryEncoder* e) { return e->encodeBytes("\x01\x02", 2, 1); }, "16 04 01 02"},
        {"negative key", [](YBinaryEncoder* e) { return e->encodeInt32(1, -1); }, "0F 02"},
        {"number bool", [](YBinaryEncoder* e) { return e->encodeNumber(YNumber::numberWithBool(true), 0); },
         "00 02"},
        {"number uint64",
         [](YBinaryEncoder* e) { return e->encodeNumber(YNumber::numberWithUnsignedInt64(UINT64_MAX), 0); },
         "00 FF FF FF FF FF FF FF FF FF 01"},
        {"number float", [](YBinaryEncoder* e) { return e->encodeNumber(YNumber::numberWithFloat(1.5f), 3); },
         "32 00 00 C0 3F"},
        {"number double",
         [](YBinaryEncoder* e) { return e->encodeNumber(YNumber::numberWithDouble(1.5), 4); },
         "44 00 00 00 00 00 00 F8 3F"},
        {"object string",
         [](YBinaryEncoder* e) { return e->encodeObject(YString::stringWithUTF8String("ab"), 2); },
         "28 04 61 62"},
        {"object number", [](YBinaryEncoder* e) { return e->encodeObject(YNumber::numberWithInt(-3), 1); },
         "10 05"},
        {"object data", [](YBinaryEncoder* e) { return e->encodeObject(YData::dataWithBytes("\xAA", 1), 1); },
         "16 02 AA"},
        {"object empty data",
         [](YBinaryEncoder* e) { return e->encodeObject(YData::dataWithBytes(nullptr, 0), 1); }, "16 00"},
        {"nested encoder",
         [](YBinaryEncoder* e) {
             // The child collects 00 02 by itself; the parent then writes its own tag, the child's
             // length of 2 doubled to 04, and those two bytes.
             YSmartPtr<MDataEncoder> child = e->newEncoder();
             YResult r = child->encodeInt32(1, 0);
             return r | e->encodeEncoder(child, 3);
         },
         "3C 04 00 02"},
    };
    for (const EncodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new encoder for each row keeps the expected text free of bytes from the rows before
        // it.
        YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
        EXPECT_EQ(row.write(encoder), kYResultOK);
        EXPECT_EQ(collected(encoder), hexBytes(row.expected));
    }
}

// The error codes differ by call: a null number answers kYResultFail, while a null string or an
// encoder without a collected record answers kYResultInvalidArguments. A null passed to
// encodeObject is no error, as the table above shows; it writes a null field.
TEST(YBinaryEncoder, RefusesWhatItCannotWrite) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // An object that is neither null, string, number, data nor self-coding.
    YSmartPtr<YBinaryEncoder> other = YBinaryEncoder::encoder();
    EXPECT_EQ(encoder->encodeObject(other, 1), kYResultFail);
    EXPECT_EQ(encoder->encodeNumber(nullptr, 1), kYResultFail);
    EXPECT_EQ(encoder->encodeString(nullptr, 1), kYResultInvalidArguments);
    // A stream encoder has no collected record to nest.
    YSmartPtr<YMutableData> sink = YMutableData::data();
    YSmartPtr<YBinaryEncoder> overStream =
        YBinaryEncoder::encoderWithStream(YDataOutputStream::outputStreamToData(sink));
    EXPECT_EQ(encoder->encodeEncoder(overStream, 1), kYResultInvalidArguments);
    // A refused call must not leave even its tag behind, or the record would hold a field without
    // a value. All four refusals ran on this one encoder, so one length check covers them.
    EXPECT_EQ(encoder->data()->length(), 0u);
}

TEST(YBinaryEncoder, QueriesAnswerForClassAndInterface) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // The query has to work both ways, from class to interface and back to the same object,
    // because code that holds just an MDataEncoder relies on it to find the concrete encoder.
    MDataEncoder* asInterface = yQuery<MDataEncoder>(encoder.get());
    ASSERT_NE(asInterface, nullptr);
    EXPECT_EQ(yQuery<YBinaryEncoder>(asInterface), encoder.get());
    YSmartPtr<MDataEncoder> child = encoder->newEncoder();
    EXPECT_NE(yQuery<YBinaryEncoder>(child.get()), nullptr);
}

// Runs the same three calls on a stream encoder and a collecting one. Their values cover a varint,
// a length with payload and a fixed eight-byte field.
TEST(YBinaryEncoder, StreamGetsTheSameBytes) {
    YSmartPtr<YMutableData> sink = YMutableData::data();
    YSmartPtr<YBinaryEncoder> overStream =
        YBinaryEncoder::encoderWithStream(YDataOutputStream::outputStreamToData(sink));
    YSmartPtr<YBinaryEncoder> collecting = YBinaryEncoder::encoder();
    for (YBinaryEncoder* e : {overStream.get(), collecting.get()}) {
        ASSERT_EQ(e->encodeUInt32(1000, 1), kYResultOK);
        ASSERT_EQ(e->encodeString(YString::stringWithUTF8String("ab"), 2), kYResultOK);
        ASSERT_EQ(e->encodeDouble(-0.25, 4), kYResultOK);
    }
    // An encoder over a stream keeps no record, so data() answers null and the bytes have to be
    // read from the sink.
    EXPECT_EQ(overStream->data(), nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(sink->bytes());
    EXPECT_EQ(std::vector<uint8_t>(p, p + sink->length()), collected(collecting));
}

// Accepts a fixed number of bytes, then answers a connection error.
Y_STATICS(YFailingOutputStream);
// The budget is spent by whole writes: one that does not fit is refused entirely and leaves both
// budget and record unchanged. With 2 bytes left, a write of 3 records nothing, yet a later write
// of 1 would still succeed. A test that wants later writes to fail too must therefore use the
// budget up.
class YFailingOutputStream final
    : public YInherits<YOutputStream, YFailingOutputStream_statics::typeNameVal> {
public:
    explicit YFailingOutputStream(uint64_t budget) : m_budget(budget) {}
    YResult write(const void* bytes, uint64_t length) override {
        if (length > m_budget)
            return kYResultConnectionReset;
        m_budget -= length;
        m_written.insert(m_written.end(), static_cast<const uint8_t*>(bytes),
                         static_cast<const uint8_t*>(bytes) + length);
        return kYResultOK;
    }
    uint64_t m_budget;
    std::vector<uint8_t> m_written;
};

TEST(YBinaryEncoder, StopsAtFirstStreamFailure) {
    // Budget ends inside the tag, inside the length varint and inside the payload.
    for (uint64_t budget : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(budget);
        YSmartPtr<YFailingOutputStream> stream(new YFailingOutputStream(budget));
        YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoderWithStream(stream);
        // 80 02 (key 16, kind 0) then D8 04: four bytes in all.
        YResult result = encoder->encodeInt32(300, 16);
        if (budget < 4) {
            EXPECT_EQ(result, kYResultConnectionReset);
            // Since the stream refuses a write whole, budgets 1 and 3 reach this count only if the
            // bytes of a varint arrive one at a time. Handing over 80 02 in one write would leave
            // nothing recorded for budget 1.
            EXPECT_EQ(stream->m_written.size(), budget);
        } else {
            EXPECT_EQ(result, kYResultOK);
        }
        std::vector<uint8_t> full = hexBytes("80 02 D8 04");
        EXPECT_EQ(stream->m_written,
                  std::vector<uint8_t>(full.begin(), full.begin() + std::min<uint64_t>(budget, 4)));
    }
    // Tag 16 and length 06 use up the budget of 2, so the three payload bytes are refused. Nothing
    // is left for the double after it, which fails at its tag.
    YSmartPtr<YFailingOutputStream> stream(new YFailingOutputStream(2));
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoderWithStream(stream);
    EXPECT_EQ(encoder->encodeBytes("abc", 3, 1), kYResultConnectionReset);
    EXPECT_EQ(encoder->encodeDouble(1.0, 1), kYResultConnectionReset);
}

// Writes a few fields, a nested object and a nested record made by newEncoder; `drift` makes each
// call write one more field than the one before.
Y_STATICS(YTestRecord);
// With drift off, the output depends on the depth and payload alone, so the record can be encoded
// repeatedly and compared with expectedRecord. Each level above 0 writes the next lower one twice,
// once as an object and once inside a child encoder, so the size more than doubles per level: 205
// bytes at depth 0, 624 at depth 1.
class YTestRecord final : public YInheritsImplements1<YObject, MDataCoding, YTestRecord_statics::typeNameVal> {
public:
    explicit YTestRecord(int depth, bool drift = false) : m_depth(depth), m_drift(drift) {}
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        // The results are or-ed, which keeps the sign bit of a failed one: r stays negative after
        // a failure, although the remaining calls are still made.
        YResult r = encoder->encodeInt32(m_depth, 0);
        r |= encoder->encodeBytes(m_payload.data(), m_payload.size(), 1);
        if (m_depth > 0) {
            // The inner record never drifts, even under a drifting one, so encoding the same
            // object twice here gives equal bytes.
            YSmartPtr<YTestRecord> inner(new YTestRecord(m_depth - 1));
            r |= encoder->encodeObject(inner, 2);
            YSmartPtr<MDataEncoder> child = encoder->newEncoder();
            r |= child->encodeObject(inner, 0);
            r |= encoder->encodeEncoder(child, 3);
        }
        // A drifting record adds nothing on its first call, one field on its second and two on its
        // third, as m_calls is raised after the loop.
        for (int i = 0; m_drift && i < m_calls; ++i)
            r |= encoder->encodeInt32(i, 4);
        ++m_calls;
        return r;
    }
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }
    std::vector<uint8_t> m_payload = std::vector<uint8_t>(200, 0xAB);  // two-byte lengths

private:
    int m_depth;
    bool m_drift;
    // Counts calls over the life of the object, not per encode, so a drifting record that has been
    // used once starts its next encode with extra fields.
    int m_calls = 0;
};

// The record of YTestRecord(depth) assembled by hand, nested records from their own bytes.
std::vector<uint8_t> expectedRecord(int depth) {
    // The depth is doubled into a single byte, which is a complete varint only for depths 0 to 63.
    // The payload length 200 is doubled to 400 and written as 90 03. These bytes must be kept in
    // step with YTestRecord::encodeWithCoder.
    std::vector<uint8_t> out = {0x00, static_cast<uint8_t>(2 * depth), 0x16, 0x90, 0x03};
    out.insert(out.end(), 200, 0xAB);
    if (depth > 0) {
        const std::vector<uint8_t> inner = expectedRecord(depth - 1);
        auto nest = [](std::vector<uint8_t>* to, uint8_t tag, const std::vector<uint8_t>& record) {
            to->push_back(tag);
            // The length is doubled like any other integer and split into groups of seven bits,
            // lowest first. The 205 bytes of depth 0 give 410, written as 9A 03.
            uint64_t n = record.size() * 2;
            while (n >= 0x80) {
                to->push_back(static_cast<uint8_t>(n | 0x80));
                n >>= 7;
            }
            to->push_back(static_cast<uint8_t>(n));
            to->insert(to->end(), record.begin(), record.end());
        };
        nest(&out, 0x2C, inner);  // key 2, kind 6
        std::vector<uint8_t> wrapped;
        nest(&wrapped, 0x0C, inner);  // key 0 inside the record made by newEncoder
        nest(&out, 0x3C, wrapped);    // key 3
    }
    return out;
}

TEST(YBinaryEncoder, NestedObjectsAreWrittenInPlace) {
    // Depth 2 and 3 nest records whose lengths take two and three bytes.
    for (int depth : {0, 1, 2, 3}) {
        SCOPED_TRACE(depth);
        YSmartPtr<YTestRecord> record(new YTestRecord(depth));
        const std::vector<uint8_t> body = expectedRecord(depth);

        YSmartPtr<YMutableData> data;
        // encodeToData returns the bare body. The tag and length appear only when the record is
        // written as a field through encodeObject, as checked further down.
        ASSERT_EQ(YBinaryEncoder::encodeToData(record, &data), kYResultOK);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data->bytes()),
                                       static_cast<const uint8_t*>(data->bytes()) + data->length()),
                  body);

        // As a field, collected and over a stream: tag 0x1C (key 1, kind 6), the length, the body.
        std::vector<uint8_t> field = {0x1C};
        // The loop has no condition because even a zero length must produce one byte; it ends
        // after the first byte without a continuation bit.
        for (uint64_t n = body.size() * 2; ; n >>= 7) {
            field.push_back(static_cast<uint8_t>(n >= 0x80 ? (n | 0x80) : n));
            if (n < 0x80)
                break;
        }
        field.insert(field.end(), body.begin(), body.end());
        YSmartPtr<YBinaryEncoder> collecting = YBinaryEncoder::encoder();
        ASSERT_EQ(collecting->encodeObject(record, 1), kYResultOK);
        EXPECT_EQ(collected(collecting), field);
        YSmartPtr<YMutableData> sink = YMutableData::data();
        YSmartPtr<YBinaryEncoder> overStream =
            YBinaryEncoder::encoderWithStream(YDataOutputStream::outputStreamToData(sink));
        ASSERT_EQ(overStream->encodeObject(record, 1), kYResultOK);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(sink->bytes()),
                                       static_cast<const uint8_t*>(sink->bytes()) + sink->length()),
                  field);
    }
}

TEST(YBinaryEncoder, ObjectWritingAnotherLengthTheSecondTimeFails) {
    YSmartPtr<YTestRecord> drifting(new YTestRecord(0, true));
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // The length stands before the body, so encodeObject runs the record once to count and again
    // to write. The first pass here gives 205 bytes and the second 207, with 40 00 added at key 4.
    // Accepting that would leave a length that does not match its body.
    EXPECT_EQ(encoder->encodeObject(drifting, 1), kYResultFail);
}

TEST(YBinaryEncoder, LargeFieldGetsTheRoomItNeeds) {
    // A payload just past a power of two, as the last field: rounded up to a power of two, the
    // block would be about twice the record.
    YSmartPtr<YTestRecord> record(new YTestRecord(0));
    // The payload is 1048577 bytes. Doubled, its length is 2097154, just past the 2097151 that
    // three varint bytes can hold, which is why the length takes four.
    record->m_payload.assign((size_t{1} << 20) + 1, 0x5A);
    YSmartPtr<YMutableData> data;
    ASSERT_EQ(YBinaryEncoder::encodeToData(record, &data), kYResultOK);
    // Int32 field (2 bytes), tag and four-byte length, payload.
    ASSERT_EQ(data->length(), 2 + 5 + record->m_payload.size());
    // Index 7 is the first payload byte: two bytes for the depth field, one for the tag and four
    // for the length come before it.
    EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[7], 0x5A);
    // Room for a few short fields after it, no more.
    EXPECT_GE(data->capacity(), data->length());
    // The length is 1048584, so rounding up to a power of two would give 2097152 and miss this
    // limit by far.
    EXPECT_LE(data->capacity(), data->length() + 512);
    // A field after it grows the block geometrically again, the bytes kept.
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    ASSERT_EQ(encoder->encodeBytes(record->m_payload.data(), record->m_payload.size(), 1), kYResultOK);
    ASSERT_EQ(encoder->encodeInt32(7, 2), kYResultOK);
    const std::vector<uint8_t> bytes = collected(encoder);
    ASSERT_EQ(bytes.size(), 5 + record->m_payload.size() + 2);
    // The payload comes first in this record, after five bytes of tag and length, so this index is
    // its last byte. It would be wrong if growing the block for the next field had lost the tail.
    EXPECT_EQ(bytes[5 + record->m_payload.size() - 1], 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0x20, 0x0E}));
}

// Writes a few short fields, a payload, then a few more, as a frame message does.
Y_STATICS(YPayloadRecord);
// The payload is borrowed, not copied: the source buffer must outlive every encode of this record,
// and its address is what the alignment test measures against.
class YPayloadRecord final
    : public YInheritsImplements1<YObject, MDataCoding, YPayloadRecord_statics::typeNameVal> {
public:
    YPayloadRecord(const uint8_t* payload, size_t length) : m_payload(payload), m_length(length) {}
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        YResult r = encoder->encodeUInt8(7, 0);
        // The values 2^9, 2^18 and 2^27 take two, three and five bytes once doubled. With their
        // tags and the two bytes of key 0, 15 bytes come before the payload field. Here the first
        // failure ends the writing, as each loop tests r.
        for (int32_t key = 1; key <= 3 && r >= 0; ++key)
            r = encoder->encodeInt64(INT64_C(1) << (9 * key), key);
        if (r >= 0)
            r = encoder->encodeBytes(m_payload, m_length, 4);
        for (int32_t key = 5; key <= 12 && r >= 0; ++key)
            r = encoder->encodeDouble(key * 0.5, key);
        return r;
    }
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }

private:
    const uint8_t* m_payload;
    size_t m_length;
};

TEST(YBinaryEncoder, LongPayloadLinesUpWithItsSource) {
    // Wherever the payload comes from, encodeToData writes the bytes a plain collecting encoder
    // writes, with the payload at the source's address modulo the copy alignment.
    std::vector<uint8_t> source(70000);
    // The factor 31 is odd, so any 256 bytes in a row are all different, and a copy shifted by a
    // few bytes cannot compare equal.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 31 + 1);
    for (size_t length : {size_t{4096}, size_t{65536}}) {
        // The shifts are 0, 13, 26, 39 and 52, to try sources at different offsets within an
        // alignment block. The furthest read ends at 52 + 65536, inside the 70000 bytes.
        for (size_t shift = 0; shift < 64; shift += 13) {
            SCOPED_TRACE(testing::Message() << length << " bytes from " << shift);
            YSmartPtr<YPayloadRecord> record(new YPayloadRecord(&source[shift], length));
            YSmartPtr<YBinaryEncoder> reference = YBinaryEncoder::encoder();
            ASSERT_EQ(record->encodeWithCoder(reference), kYResultOK);
            const std::vector<uint8_t> expected = collected(reference);
            YSmartPtr<YMutableData> data;
            ASSERT_EQ(YBinaryEncoder::encodeToData(record, &data), kYResultOK);
            const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
            ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + data->length()), expected);
            // The payload follows the first fields and its own tag and length.
            const uint8_t* payload = std::search(bytes, bytes + 64, &source[shift], &source[shift] + 32);
            ASSERT_EQ(memcmp(payload, &source[shift], length), 0);
            // The bytes already matched the reference, so the record holds no padding. The
            // alignment has to come from where the data's first byte lies in its storage.
            EXPECT_EQ((reinterpret_cast<uintptr_t>(payload) - reinterpret_cast<uintptr_t>(&source[shift])) %
                          YMutableData::kCopyAlignment,
                      0u);
        }
    }
}

// Writes `count` Int64 fields of 1 to 10 bytes each, then `bytes` bytes at key 1, so that records
// of every length around the encoder's own buffer cross it inside a tag, a value or a payload. With
// an inner record it writes that one alone, nested at key 2.
Y_STATICS(YSizedRecord);
// Two forms share the class. With an inner record set, the count and bytes are not used, and the
// smart pointer keeps the inner record alive as long as the wrapper.
class YSizedRecord final
    : public YInheritsImplements1<YObject, MDataCoding, YSizedRecord_statics::typeNameVal> {
public:
    YSizedRecord(int count, size_t bytes) : m_count(count), m_bytes(bytes, 0xC3) {}
    explicit YSizedRecord(YSizedRecord* inner) : m_inner(inner) {}
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        if (m_inner)
            return encoder->encodeObject(m_inner, 2);
        YResult r = kYResultOK;
        // Position k in each run of ten gives a value of k + 1 bytes: 1 is doubled to 2 in one
        // byte, 128 to 256 in two. Keys 20 to 22 have two-byte tags, for example 320 as C0 02 for
        // key 20, so a buffer can also fill between the bytes of a tag.
        for (int i = 0; i < m_count && r >= 0; ++i)
            r = encoder->encodeInt64(INT64_C(1) << (7 * (i % 10)), 20 + i % 3);
        // An empty payload writes no field at all here, so count 0 with 0 bytes makes a truly
        // empty record.
        if (r >= 0 && !m_bytes.empty())
            r = encoder->encodeBytes(m_bytes.data(), m_bytes.size(), 1);
        return r;
    }
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }

private:
    int m_count = 0;
    std::vector<uint8_t> m_bytes;
    YSmartPtr<YSizedRecord> m_inner;
};

std::vector<uint8_t> bytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

TEST(YBinaryEncoder, EncodeToDataMatchesTheCollectingEncoderAtEveryLength) {
    // Records from empty to well past the encoder's own buffer, also as the nested record of
    // another (whose first pass only counts), give the bytes a plain collecting encoder writes,
    // each in a new data of exactly their length.
    YSmartPtr<YMutableData> previous;
    for (int count = 0; count < 60; ++count) {
        for (size_t bytes : {size_t{0}, size_t{1}, size_t{90}, size_t{300}}) {
            SCOPED_TRACE(testing::Message() << count << " fields, " << bytes << " bytes");
            YSmartPtr<YSizedRecord> record(new YSizedRecord(count, bytes));
            YSmartPtr<YBinaryEncoder> reference = YBinaryEncoder::encoder();
            ASSERT_EQ(record->encodeWithCoder(reference), kYResultOK);
            const std::vector<uint8_t> expected = collected(reference);
            YSmartPtr<YMutableData> data;
            ASSERT_EQ(YBinaryEncoder::encodeToData(record, &data), kYResultOK);
            ASSERT_TRUE(data);
            EXPECT_NE(data.get(), previous.get());
            EXPECT_EQ(bytesOf(data), expected);
            if (expected.size() <= 128) {
                // A short record is copied once into storage of its size.
                EXPECT_EQ(data->capacity(), data->length());
            }
            previous = data;

            // The wrapper writes its inner record as a single object at key 2, so encoding the
            // wrapper to data must equal this one encodeObject call.
            YSmartPtr<YBinaryEncoder> outer = YBinaryEncoder::encoder();
            ASSERT_EQ(outer->encodeObject(record, 2), kYResultOK);
            YSmartPtr<YSizedRecord> wrapper(new YSizedRecord(record.get()));
            ASSERT_EQ(YBinaryEncoder::encodeToData(wrapper, &data), kYResultOK);
            EXPECT_EQ(bytesOf(data), collected(outer));
        }
    }
}

// Encodes another object through encodeToData from inside its own encodeWithCoder.
Y_STATICS(YReentrantRecord);
// The inner encodeToData runs while the outer one is still under way, so any encoder kept for
// reuse must not be shared between the two, or the outer record would be disturbed.
class YReentrantRecord final
    : public YInheritsImplements1<YObject, MDataCoding, YReentrantRecord_statics::typeNameVal> {
public:
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        YSmartPtr<YTestRecord> inner(new YTestRecord(1));
        YSmartPtr<YMutableData> bytes;
        YResult r = YBinaryEncoder::encodeToData(inner, &bytes);
        if (r < 0)
            return r;
        r = encoder->encodeInt32(7, 0);
        // The inner bytes are passed as a data object, so they are written as kind 3 with tag 16
        // and not as a nested record of kind 6.
        return r | encoder->encodeObject(bytes, 1);
    }
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }
};

TEST(YBinaryEncoder, EncodeToDataFromInsideAnEncode) {
    YSmartPtr<YReentrantRecord> outer(new YReentrantRecord());
    YSmartPtr<YMutableData> first;
    YSmartPtr<YMutableData> second;
    ASSERT_EQ(YBinaryEncoder::encodeToData(outer, &first), kYResultOK);
    // The reused encoder hands out a new data each time.
    ASSERT_EQ(YBinaryEncoder::encodeToData(outer, &second), kYResultOK);
    // Both results are still held, so different addresses prove different objects. Comparing the
    // contents of both below also shows that the second encode did not overwrite the first.
    EXPECT_NE(first.get(), second.get());
    std::vector<uint8_t> expected = {0x00, 0x0E};
    const std::vector<uint8_t> inner = expectedRecord(1);
    expected.push_back(0x16);  // key 1, kind 3
    // The inner record of depth 1 is 624 bytes, so its length is written as 1248, or E0 09.
    for (uint64_t n = inner.size() * 2; ; n >>= 7) {
        expected.push_back(static_cast<uint8_t>(n >= 0x80 ? (n | 0x80) : n));
        if (n < 0x80)
            break;
    }
    expected.insert(expected.end(), inner.begin(), inner.end());
    for (YMutableData* data : {first.get(), second.get()}) {
        EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data->bytes()),
                                       static_cast<const uint8_t*>(data->bytes()) + data->length()),
                  expected);
    }
}

}  // namespace

namespace {

// Every kind of field with the values at the ends of each width, a key of a multi-byte tag, a
// negative key, a nested record made by newEncoder and a nested object, `repeat` times; written
// on the encoder type it is given.
template <class Encoder>
YResult writeEveryKind(Encoder* e, int repeat) {
    // Works on any type with the interface's method names, which lets the same calls run through
    // MDataEncoder and through a FieldWriter. One round makes 725 bytes, 628 of them from the
    // nested object at the end; repeat 0 writes nothing and answers kYResultOK.
    YSmartPtr<YString> text = YString::stringWithUTF8String("h\xC3\xA9");
    YSmartPtr<YNumber> number = YNumber::numberWithUnsignedInt64(UINT64_MAX);
    YSmartPtr<YTestRecord> inner(new YTestRecord(1));
    YResult r = kYResultOK;
    for (int i = 0; i < repeat && r >= 0; ++i) {
        r = e->encodeUInt8(255, 0);
        // Each step runs only if the ones before it succeeded, so r keeps the first error
        // unchanged. Or-ing the results would go on writing after a failure and could mix error
        // codes, and the tests compare both the exact code and the stopping byte.
        r = r < 0 ? r : e->encodeUInt16(0xFFFF, 1);
        r = r < 0 ? r : e->encodeUInt32(0xFFFFFFFFu, 2);
        r = r < 0 ? r : e->encodeUInt64(UINT64_MAX, 3);
        r = r < 0 ? r : e->encodeInt8(-128, 4);
        r = r < 0 ? r : e->encodeInt16(INT16_MIN, 5);
        r = r < 0 ? r : e->encodeInt32(INT32_MIN, 6);
        r = r < 0 ? r : e->encodeInt64(INT64_MIN, 7);
        r = r < 0 ? r : e->encodeInteger(300, 1000);
        // Negative keys take the same path as the others: key -3 with kind 1 gives -23, zigzagged
        // to 45, a one-byte tag of 2D.
        r = r < 0 ? r : e->encodeFloat(1.5f, -3);
        r = r < 0 ? r : e->encodeDouble(-0.25, 16);
        r = r < 0 ? r : e->encodeBytes("ab", 2, 9);
        r = r < 0 ? r : e->encodeString(text, 10);
        r = r < 0 ? r : e->encodeNumber(number, 11);
        r = r < 0 ? r : e->encodeObject(nullptr, 12);
        YSmartPtr<MDataEncoder> child = e->newEncoder();
        r = r < 0 ? r : child->encodeInt32(-1, 0);
        r = r < 0 ? r : e->encodeEncoder(child, 13);
        r = r < 0 ? r : e->encodeObject(inner, 14);
    }
    return r;
}

// Writes writeEveryKind through a FieldWriter on a binary encoder, or on the interface alone.
Y_STATICS(YEveryKindRecord);
class YEveryKindRecord final
    : public YInheritsImplements1<YObject, MDataCoding, YEveryKindRecord_statics::typeNameVal> {
public:
    YEveryKindRecord(int repeat, bool fieldWriter) : m_repeat(repeat), m_fieldWriter(fieldWriter) {}
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        // binaryEncoder may answer null for an encoder of another type, so the record falls back
        // to the interface. The field writer is just another route to the same bytes, never a
        // requirement for encoding.
        YBinaryEncoder* binary = YBinaryEncoder::binaryEncoder(encoder);
        if (!m_fieldWriter || !binary)
            return writeEveryKind(encoder, m_repeat);
        YBinaryEncoder::FieldWriter writer(binary);
        return writeEveryKind(&writer, m_repeat);
    }
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }

private:
    int m_repeat;
    bool m_fieldWriter;
};

std::vector<uint8_t> sinkBytes(YMutableData* sink) {
    const uint8_t* p = static_cast<const uint8_t*>(sink->bytes());
    return std::vector<uint8_t>(p, p + sink->length());
}

// The field writer writes what the interface writes, whatever the encoder does with the bytes:
// collects them in its own buffer (and outgrows it), in a data of its own from the start, counts
// them for a nested object, or passes them to a stream.
TEST(YBinaryEncoderFieldWriter, WritesWhatTheInterfaceWrites) {
    for (int repeat : {0, 1, 2, 5}) {
        SCOPED_TRACE(repeat);
        YSmartPtr<YEveryKindRecord> fast(new YEveryKindRecord(repeat, true));
        YSmartPtr<YEveryKindRecord> plain(new YEveryKindRecord(repeat, false));

        YSmartPtr<YMutableData> fastData;
        YSmartPtr<YMutableData> plainData;
        ASSERT_EQ(YBinaryEncoder::encodeToData(fast, &fastData), kYResultOK);
        ASSERT_EQ(YBinaryEncoder::encodeToData(plain, &plainData), kYResultOK);
        EXPECT_EQ(bytesOf(fastData), bytesOf(plainData));

        YSmartPtr<YBinaryEncoder> fastCollecting = YBinaryEncoder::encoder();
        YSmartPtr<YBinaryEncoder> plainCollecting = YBinaryEncoder::encoder();
        // One field written beforehand means the record starts in an encoder that already holds
        // bytes, so the field writer has to continue after them.
        ASSERT_EQ(fastCollecting->encodeInt32(1, 1), kYResultOK);
        ASSERT_EQ(plainCollecting->encodeInt32(1, 1), kYResultOK);
        ASSERT_EQ(fast->encodeWithCoder(fastCollecting), kYResultOK);
        ASSERT_EQ(plain->encodeWithCoder(plainCollecting), kYResultOK);
        EXPECT_EQ(collected(fastCollecting), collected(plainCollecting));

        YSmartPtr<YBinaryEncoder> fastOuter = YBinaryEncoder::encoder();
        YSmartPtr<YBinaryEncoder> plainOuter = YBinaryEncoder::encoder();
        // The length in front of the nested record comes from the counting pass, so the field
        // writer has to count exactly as many bytes as it later writes.
        ASSERT_EQ(fastOuter->encodeObject(fast, 2), kYResultOK);
        ASSERT_EQ(plainOuter->encodeObject(plain, 2), kYResultOK);
        EXPECT_EQ(collected(fastOuter), collected(plainOuter));

        YSmartPtr<YMutableData> fastSink = YMutableData::data();
        YSmartPtr<YMutableData> plainSink = YMutableData::data();
        ASSERT_EQ(fast->encodeWithCoder(
                      YBinaryEncoder::encoderWithStream(YDataOutputStream::outputStreamToData(fastSink))),
                  kYResultOK);
        ASSERT_EQ(plain->encodeWithCoder(
                      YBinaryEncoder::encoderWithStream(YDataOutputStream::outputStreamToData(plainSink))),
                  kYResultOK);
        EXPECT_EQ(sinkBytes(fastSink), sinkBytes(plainSink));
        // Ties the two groups of checks together: fast and plain agree on each route, and the
        // stream route also equals encodeToData, which adds no tag or length of its own.
        EXPECT_EQ(sinkBytes(fastSink), bytesOf(plainData));
    }
}

// A stream that fails part-way stops both at the same byte with the same code.
TEST(YBinaryEncoderFieldWriter, StopsWhereTheInterfaceStops) {
    // Two rounds make 1450 bytes, so even a budget of 700 must fail. The budgets end in different
    // places: 17 inside the largest uint64, 40 inside the smallest int64, 300 inside the 200-byte
    // payload of the nested object.
    for (uint64_t budget : {0, 1, 2, 5, 17, 40, 300, 700}) {
        SCOPED_TRACE(budget);
        YSmartPtr<YFailingOutputStream> fastStream(new YFailingOutputStream(budget));
        YSmartPtr<YFailingOutputStream> plainStream(new YFailingOutputStream(budget));
        YSmartPtr<YEveryKindRecord> fast(new YEveryKindRecord(2, true));
        YSmartPtr<YEveryKindRecord> plain(new YEveryKindRecord(2, false));
        const YResult fastResult = fast->encodeWithCoder(YBinaryEncoder::encoderWithStream(fastStream));
        const YResult plainResult = plain->encodeWithCoder(YBinaryEncoder::encoderWithStream(plainStream));
        EXPECT_EQ(fastResult, plainResult);
        EXPECT_EQ(fastResult, kYResultConnectionReset);
        // Equal records of accepted bytes show that both routes also cut their writes alike,
        // because the stream takes or refuses each write as a whole.
        EXPECT_EQ(fastStream->m_written, plainStream->m_written);
    }
}

}  // namespace
