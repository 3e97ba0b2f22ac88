/*
 * Checks how the varint reader decodes, refuses and advances, using table rows, hand-made byte
 * sequences and the output of YWriteByteBuffer. The tests look at the result code together with
 * the position and the destination, because the two kinds of refusal differ. A varint that is cut
 * short or malformed leaves the position where it was, while a well-formed value outside the range
 * asked for is consumed. Both leave the destination untouched. varintLength is held to the same
 * encodings, so its answer must agree with what the reader consumes.
 */
#include "foundation/Common/YReadByteBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/Common/YWriteByteBuffer.h"
#include "tests/foundation/Common/YVarintTestSupport.h"

namespace {

// A heap copy of exactly the given bytes, so that the sanitizer catches any read past them.
class ExactBytes {
public:
    // Empty input still gets a one-byte block, while m_size stays 0, so the reader is given a real
    // address with nothing to read.
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : m_size(bytes.size()), m_bytes(std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1)) {
        std::copy(bytes.begin(), bytes.end(), m_bytes.get());
    }
    YReadByteBuffer reader() const { return YReadByteBuffer(m_bytes.get(), m_size); }
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};

// The first argument is taken by value, so a caller's `lead` or run of continuation bytes stays as
// it was and can be used for the next row.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(YReadByteBufferTest, DecodesEveryTableEncoding) {
    for (const ytest::VarintRow& row : ytest::varintRows()) {
        SCOPED_TRACE(row.name);
        ExactBytes bytes(row.bytes);
        YReadByteBuffer reader = bytes.reader();
        // A starting value that shows whether the read stored anything.
        int64_t value = 12345;
        ASSERT_EQ(reader.readVarint(&value), kYResultOK);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(reader.position(), row.bytes.size());
        // The first read took the whole encoding, so a second one finds no byte at all.
        EXPECT_EQ(reader.readVarint(&value), kYResultInsufficientData);
        EXPECT_EQ(varintLength(bytes.data(), bytes.size()), static_cast<int32_t>(row.bytes.size()));
    }
}

// Every proper prefix of every encoding, read after one complete varint: the reader answers -10,
// leaves the position after the first varint and the destination as it was.
TEST(YReadByteBufferTest, TruncatedVarintsAnswerInsufficientData) {
    // The low seven bits of 0x80 are 0 and 0x01 adds 1 << 7, so u = 128, which zigzag decoding
    // halves to 64. With two bytes in front, a failed read that went back to the start of the
    // buffer would show as position 0 instead of 2.
    const std::vector<uint8_t> lead = {0x80, 0x01};  // 64
    for (const ytest::VarintRow& row : ytest::varintRows()) {
        // Starts at 0 to include the empty prefix, and stops before the full size, which would
        // decode.
        for (size_t cut = 0; cut < row.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << row.name << " cut to " << cut);
            std::vector<uint8_t> prefix(row.bytes.begin(), row.bytes.begin() + cut);
            ExactBytes bytes(concat(lead, prefix));
            YReadByteBuffer reader = bytes.reader();
            // A null destination skips the value but still moves the position.
            ASSERT_EQ(reader.readVarint(nullptr), kYResultOK);
            int64_t value = 7;
            EXPECT_EQ(reader.readVarint(&value), kYResultInsufficientData);
            EXPECT_EQ(reader.position(), 2u);
            EXPECT_EQ(value, 7);
            // The failed read did not move, so readUInt32 meets the same cut varint and must
            // refuse it in the same way.
            uint32_t u32 = 9;
            EXPECT_EQ(reader.readUInt32(&u32), kYResultInsufficientData);
            EXPECT_EQ(u32, 9u);
            EXPECT_EQ(reader.position(), 2u);
            if (cut > 0) {
                EXPECT_EQ(varintLength(bytes.data() + 2, cut), -1);
            }
        }
    }
    ExactBytes empty({});
    YReadByteBuffer reader = empty.reader();
    EXPECT_EQ(reader.readVarint(nullptr), kYResultInsufficientData);
    EXPECT_EQ(varintLength(empty.data(), 0), -1);
}

// Varints no writer makes: refused as malformed (-4), apart from running out (-10), and never
// silently cut down to 64 bits.
TEST(YReadByteBufferTest, OverlongVarints) {
    // Nine bytes of seven bits fill bits 0 to 62, so the tenth byte has room for bit 63 alone:
    // 0x01 fits there, 0x02 would be bit 64.
    const std::vector<uint8_t> nineContinuations(9, 0x80);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        YResult expected;
        int64_t value;  // when expected is 0
    };
    // Ten continuation bytes are an overflow even though the input ends there, since no further
    // byte could make them valid. After nine, a tenth byte could still complete the varint, so
    // that row is insufficient data.
    const Row rows[] = {
        {"eleven bytes", concat(std::vector<uint8_t>(10, 0x80), {0x00}), kYResultOverflow, 0},
        {"eleven bytes of all ones", concat(std::vector<uint8_t>(10, 0xFF), {0x01}), kYResultOverflow, 0},
        {"ten continuation bytes, then the end", std::vector<uint8_t>(10, 0x80), kYResultOverflow, 0},
        {"bit 64 in the tenth byte", concat(nineContinuations, {0x02}), kYResultOverflow, 0},
        {"high bits in the tenth byte", concat(nineContinuations, {0x7F}), kYResultOverflow, 0},
        // u = 2^63, the zigzag form of 2^62.
        {"bit 63 in the tenth byte", concat(nineContinuations, {0x01}), kYResultOK, int64_t{1} << 62},
        {"zero padded to ten bytes", concat(nineContinuations, {0x00}), kYResultOK, 0},
        {"nine continuation bytes, then the end", nineContinuations, kYResultInsufficientData, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExactBytes bytes(row.bytes);
        YReadByteBuffer reader = bytes.reader();
        int64_t value = 77;
        EXPECT_EQ(reader.readVarint(&value), row.expected);
        if (row.expected == kYResultOK) {
            EXPECT_EQ(value, row.value);
            // Both accepted rows are exactly ten bytes long.
            EXPECT_EQ(reader.position(), 10u);
        } else {
            EXPECT_EQ(reader.position(), 0u);
            EXPECT_EQ(value, 77);
        }
    }
    // varintLength has one answer, -1, for too long and for cut short alike. Skipping the first
    // byte leaves nine continuation bytes and a 0x00, a padded zero that is valid at length 10.
    ExactBytes eleven(concat(std::vector<uint8_t>(10, 0x80), {0x00}));
    EXPECT_EQ(varintLength(eleven.data(), eleven.size()), -1);
    EXPECT_EQ(varintLength(eleven.data() + 1, 10), 10);
}

TEST(YReadByteBufferTest, RangeCheckedReaders) {
    struct Row {
        const char* name;
        int64_t written;
        YResult int64Result;
        YResult nonNegativeResult;
        YResult uint32Result;
    };
    // The rows sit on both sides of each limit: UINT32_MAX passes all three readers, one more is
    // refused by readUInt32 alone, and negatives are refused by both unsigned-range readers.
    const Row rows[] = {
        {"zero", 0, kYResultOK, kYResultOK, kYResultOK},
        {"minus one", -1, kYResultOK, kYResultOverflow, kYResultOverflow},
        {"INT32_MAX", INT32_MAX, kYResultOK, kYResultOK, kYResultOK},
        {"UINT32_MAX", UINT32_MAX, kYResultOK, kYResultOK, kYResultOK},
        {"UINT32_MAX + 1", int64_t{UINT32_MAX} + 1, kYResultOK, kYResultOK, kYResultOverflow},
        {"INT64_MAX", INT64_MAX, kYResultOK, kYResultOK, kYResultOverflow},
        {"INT64_MIN", INT64_MIN, kYResultOK, kYResultOverflow, kYResultOverflow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YWriteByteBuffer writer;
        ASSERT_EQ(writer.writeVarint(row.written), kYResultOK);
        ASSERT_EQ(writer.writeVarint(5), kYResultOK);  // a following field
        // 5 zigzags to 10 and takes one byte, so the length less one is where the second field
        // starts.
        const uint64_t first = writer.length() - 1;

        YReadByteBuffer r64(writer.bytes(), writer.length());
        int64_t v64 = 99;
        EXPECT_EQ(r64.readInt64(&v64), row.int64Result);
        // Needs no condition, as readInt64 succeeds in every row.
        EXPECT_EQ(v64, row.written);

        YReadByteBuffer rNonNegative(writer.bytes(), writer.length());
        int64_t vNonNegative = 99;
        EXPECT_EQ(rNonNegative.readNonNegativeInt64(&vNonNegative), row.nonNegativeResult);
        EXPECT_EQ(vNonNegative, row.nonNegativeResult == kYResultOK ? row.written : 99);

        YReadByteBuffer r32(writer.bytes(), writer.length());
        uint32_t v32 = 99;
        EXPECT_EQ(r32.readUInt32(&v32), row.uint32Result);
        EXPECT_EQ(v32, row.uint32Result == kYResultOK ? static_cast<uint32_t>(row.written) : 99u);

        // A refused value has been consumed: the next field reads normally.
        for (YReadByteBuffer* reader : {&r64, &rNonNegative, &r32}) {
            EXPECT_EQ(reader->position(), first);
            int64_t next = 0;
            EXPECT_EQ(reader->readVarint(&next), kYResultOK);
            EXPECT_EQ(next, 5);
        }
    }
}

// Values spread over all 64 bits (each power of two, its neighbours, both signs, and a
// pseudo-random walk) written into one message, which spills to the heap, then read back in order.
TEST(YReadByteBufferTest, EveryWidthRoundTrips) {
    // The extremes are listed here because the loop stops at k = 62: 2^63 does not fit in int64_t.
    std::vector<int64_t> values = {INT64_MIN, INT64_MAX, 0, -1, 1};
    for (int k = 0; k < 63; ++k) {
        const int64_t p = int64_t{1} << k;
        for (int64_t v : {p - 1, p, p + 1, -p - 1, -p, -p + 1})
            values.push_back(v);
    }
    // The fixed seed gives the same values on each run. It must not be zero, since these shifts
    // and xors would then yield zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The varying shift, 0 to 63, spreads the encoded lengths; the unshifted state below adds
        // mostly long ones.
        values.push_back(static_cast<int64_t>(state >> (state % 64)));
        values.push_back(static_cast<int64_t>(state));
    }
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    for (int64_t v : values)
        ASSERT_EQ(writer->writeVarint(v), kYResultOK);
    // Holds the premise of the test: 5 + 378 + 4000 values of at least one byte each must outgrow
    // the inline storage.
    ASSERT_GT(writer->length(), YWriteByteBuffer::kInlineCapacity);

    std::vector<uint8_t> message(writer->bytes(), writer->bytes() + writer->length());
    ExactBytes bytes(message);
    YReadByteBuffer reader = bytes.reader();
    for (size_t i = 0; i < values.size(); ++i) {
        // Measured before the read, while the varint is still ahead of the position. A -1 here
        // would become a huge unsigned number below and fail the comparison.
        int32_t expectedLength = varintLength(reader.currentBytes(), reader.remaining());
        uint64_t before = reader.position();
        int64_t value = 0;
        // Stops at the first mismatch, since later values would be read from the wrong place.
        ASSERT_EQ(reader.readInt64(&value), kYResultOK) << "at " << i;
        ASSERT_EQ(value, values[i]) << "at " << i;
        ASSERT_EQ(reader.position() - before, static_cast<uint64_t>(expectedLength));
    }
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.readInt64(nullptr), kYResultInsufficientData);
}

TEST(YReadByteBufferTest, PositionMovesOnlyWithinTheBytes) {
    // A two-byte varint (64), two raw bytes, then a one-byte varint: 0x04 decodes to 2.
    ExactBytes bytes({0x80, 0x01, 'a', 'b', 0x04});
    YReadByteBuffer reader = bytes.reader();
    int64_t value = 0;
    ASSERT_EQ(reader.readVarint(&value), kYResultOK);
    EXPECT_EQ(value, 64);
    ASSERT_GE(reader.remaining(), 2u);
    EXPECT_EQ(reader.currentBytes()[0], 'a');
    EXPECT_EQ(reader.setPosition(reader.position() + 2), kYResultOK);
    ASSERT_EQ(reader.readVarint(&value), kYResultOK);
    EXPECT_EQ(value, 2);
    // Position 6 lies past the five bytes, so the move is refused and the position stays. Position
    // 5, the end itself, is allowed, but nothing can be read there.
    EXPECT_EQ(reader.setPosition(6), kYResultInsufficientData);
    EXPECT_EQ(reader.position(), 5u);
    EXPECT_EQ(reader.setPosition(5), kYResultOK);
    EXPECT_EQ(reader.readVarint(&value), kYResultInsufficientData);
}

}  // namespace
