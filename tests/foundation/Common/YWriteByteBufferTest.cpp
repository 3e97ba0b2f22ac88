/*
 * Checks a byte writer that either collects its output in memory or passes it on to an output
 * stream. Collected bytes stay inside the writer object up to a fixed size and then move elsewhere
 * as a whole; the tests tell the two states apart by whether the data pointer lies within the
 * object. Varints are compared with a fixed table and with a separate encoder in Python. The
 * streaming mode runs against a stub that accepts a limited number of bytes, while a recorder of
 * failure reports shows how an error comes back to the caller.
 */
#include "foundation/Common/YWriteByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/MCancellable.h"
#include "foundation/YInputStream.h"
#include "foundation/YSmartPtr.h"
#include "tests/foundation/Common/YVarintTestSupport.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestChildProcess.h"

namespace {

// Copies the collected bytes out. bytes() is null when the writer works over a stream, which gives
// an empty vector here.
std::vector<uint8_t> writeByteBufferCollected(YWriteByteBuffer* writer) {
    const uint8_t* p = writer->bytes();
    return p ? std::vector<uint8_t>(p, p + writer->length()) : std::vector<uint8_t>();
}

// Compares the addresses as integers, because C++ leaves the order of pointers into unrelated
// objects unspecified. The end is exclusive.
bool pointsInside(const void* p, const void* object, size_t size) {
    auto address = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(object);
    return address >= start && address < start + size;
}

// Accepts writes until `capacity` bytes were taken in all; a write that would pass it takes nothing
// and answers -106 (a peer that reset the connection).
Y_STATICS(YLimitedOutputStream);

class YLimitedOutputStream final
    : public YInherits<YOutputStream, YLimitedOutputStream_statics::typeNameVal> {
public:
    explicit YLimitedOutputStream(uint64_t capacity) : m_capacity(capacity) {}

    YResult write(const void* bytes, uint64_t length) override {
        // Counts refused writes too, so a test can see how many calls were tried.
        ++m_writes;
        // Subtracting cannot wrap, since no more than m_capacity bytes are ever taken, whereas
        // adding a huge length could. With capacity 3 and 2 bytes taken, a write of 2 exceeds the
        // 1 left and is refused whole.
        if (length > m_capacity - m_taken.size())
            return kYResultConnectionReset;
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_taken.insert(m_taken.end(), p, p + length);
        return kYResultOK;
    }

    std::vector<uint8_t> m_taken;
    uint64_t m_capacity;
    int m_writes = 0;
};

// Records failure reports while alive.
class FailureReports {
public:
    // The lambda captures nothing, so it can only reach a static list, which all instances share.
    // Clearing it starts each recorder empty, but two alive at once would mix their codes.
    FailureReports() {
        s_codes.clear();
        m_saved =
            ySetFailureReporter([](const char*, int, YResult code, const char*) { s_codes.push_back(code); });
    }
    // Puts back the reporter found at construction, so nested recorders must end in reverse order,
    // as scopes do.
    ~FailureReports() { ySetFailureReporter(m_saved); }
    const std::vector<YResult>& codes() const { return s_codes; }

private:
    static inline std::vector<YResult> s_codes;
    YFailureReporter m_saved = nullptr;
};

TEST(YWriteByteBufferTest, VarintsHaveTheirExactBytes) {
    for (const ytest::VarintRow& row : ytest::varintRows()) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
        // For 300, u is 600 = 4 * 128 + 88: the first byte is 88 with the high bit, 0xD8, and the
        // second is 4.
        ASSERT_EQ(writer->writeVarint(row.value), kYResultOK);
        EXPECT_EQ(writeByteBufferCollected(writer.get()), row.bytes);
    }
}

// Python's arbitrary-precision integers as the peer: every power of two and its neighbours, both
// signs, through all 64 bits.
TEST(YWriteByteBufferTest, VarintsMatchAnIndependentEncoder) {
    // The set drops values reached twice, such as 2 from both 1 + 1 and 2 + 0. The range filter
    // keeps what fits in int64_t; k = 63 supplies both extremes, 2^63 - 1 and -2^63.
    const char* program =
        "vals = set()\n"
        "for k in range(64):\n"
        "    for d in (-1, 0, 1):\n"
        "        for s in (1, -1):\n"
        "            v = s * (2 ** k) + d\n"
        "            if -2 ** 63 <= v < 2 ** 63: vals.add(v)\n"
        "for v in sorted(vals):\n"
        "    u = ((v << 1) ^ (v >> 63)) & (2 ** 64 - 1)\n"
        "    out = []\n"
        "    while u > 127:\n"
        "        out.append((u & 127) | 128); u >>= 7\n"
        "    out.append(u)\n"
        "    print(v, bytes(out).hex())\n";
    const ytest::ProcessResult python = ytest::runProcess({"/usr/bin/python3", "-c", program});
    const std::string& output = python.out;
    if (!ytest::requirePeer(python.ran && python.status == 0 && !output.empty(), "python3"))
        return;

    std::istringstream lines(output);
    long long value = 0;
    std::string hex;
    int rows = 0;
    // Each line holds a decimal value and its bytes in hex. Extraction stops at the first line
    // that does not parse, just as at the end.
    while (lines >> value >> hex) {
        SCOPED_TRACE(value);
        YWriteByteBuffer writer;
        ASSERT_EQ(writer.writeVarint(value), kYResultOK);
        std::string written;
        for (uint8_t byte : writeByteBufferCollected(&writer)) {
            char digits[3];
            // Two digits with a leading zero match what Python's hex() prints; the third char is
            // for the terminator.
            snprintf(digits, sizeof digits, "%02x", byte);
            written += digits;
        }
        EXPECT_EQ(written, hex);
        ++rows;
    }
    // The program yields 374 distinct values, so a loop that stopped early would fail here instead
    // of passing on a few rows.
    EXPECT_GT(rows, 300);
}

TEST(YWriteByteBufferTest, ExactlyTheInlineCapacityStaysInline) {
    // One byte more than fits inline. The step of 7 in the pattern makes any 256 neighbouring
    // bytes distinct, so misplaced bytes show.
    std::vector<uint8_t> pattern(YWriteByteBuffer::kInlineCapacity + 1);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 1);

    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    ASSERT_EQ(writer->writeBytes(pattern.data(), 1000), kYResultOK);
    // 1000 + 1048 fills the 2048 inline bytes to the last one.
    ASSERT_EQ(writer->writeBytes(pattern.data() + 1000, 1048), kYResultOK);
    EXPECT_EQ(writer->length(), 2048u);
    EXPECT_TRUE(pointsInside(writer->bytes(), writer.get(), sizeof(YWriteByteBuffer)));
    // An empty write to a full inline buffer must not spill, even with a null source.
    ASSERT_EQ(writer->writeBytes(nullptr, 0), kYResultOK);
    EXPECT_TRUE(pointsInside(writer->bytes(), writer.get(), sizeof(YWriteByteBuffer)));

    ASSERT_EQ(writer->writeBytes(pattern.data() + 2048, 1), kYResultOK);
    EXPECT_EQ(writer->length(), 2049u);
    EXPECT_FALSE(pointsInside(writer->bytes(), writer.get(), sizeof(YWriteByteBuffer)));
    // The move out of the object must carry the 2048 earlier bytes along with the new one.
    EXPECT_EQ(writeByteBufferCollected(writer.get()), pattern);
}

// A varint that straddles the inline limit moves the whole message, its first bytes included.
TEST(YWriteByteBufferTest, AVarintCrossingTheInlineLimitSpillsWhole) {
    YWriteByteBuffer writer;
    // Leaves one inline byte free, while INT64_MIN needs ten.
    const std::vector<uint8_t> lead(2047, 0x5A);
    ASSERT_EQ(writer.writeBytes(lead.data(), lead.size()), kYResultOK);
    ASSERT_EQ(writer.writeVarint(INT64_MIN), kYResultOK);
    // Another varint after the spill checks that appending goes on at the right place.
    ASSERT_EQ(writer.writeVarint(-65), kYResultOK);
    // Relies on INT64_MIN being the last row of the shared table.
    std::vector<uint8_t> tail = ytest::varintRows().back().bytes;
    tail.push_back(0x81);
    tail.push_back(0x01);
    const std::vector<uint8_t> got = writeByteBufferCollected(&writer);
    ASSERT_EQ(got.size(), lead.size() + tail.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2047), lead);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2047, got.end()), tail);
}

TEST(YWriteByteBufferTest, NullSourceAppendsZeros) {
    struct Row {
        const char* name;
        size_t before;  // bytes of 0xEE written first
    };
    // 2045 + 3 is exactly 2048, so the zeros still fit and only the marker byte after them spills;
    // 2046 + 3 passes the limit on the zeros themselves.
    const Row rows[] = {
        {"empty and inline", 0},
        {"inline", 10},
        {"filling the inline buffer exactly", 2045},
        {"spilling on the zeros", 2046},
        {"already spilled", 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YWriteByteBuffer writer;
        std::vector<uint8_t> expected(row.before, 0xEE);
        ASSERT_EQ(writer.writeBytes(expected.data(), expected.size()), kYResultOK);
        ASSERT_EQ(writer.writeBytes(nullptr, 3), kYResultOK);
        // A non-zero byte after the zeros shows that exactly three were counted.
        ASSERT_EQ(writer.writeBytes("\x7F", 1), kYResultOK);
        expected.insert(expected.end(), {0, 0, 0, 0x7F});
        EXPECT_EQ(writeByteBufferCollected(&writer), expected);
    }
}

// Only a null source can name more bytes than exist: refused before the length sum could wrap.
TEST(YWriteByteBufferTest, AnImpossibleRunOfZerosIsRefused) {
    YWriteByteBuffer writer;
    std::vector<uint8_t> bytes(3000, 0x11);
    ASSERT_EQ(writer.writeBytes(bytes.data(), bytes.size()), kYResultOK);
    // Added to the 3000 bytes held, this length would wrap to 2999, and the one below to 999; both
    // would look small enough to accept.
    EXPECT_EQ(writer.writeBytes(nullptr, UINT64_MAX), kYResultOverflow);
    EXPECT_EQ(writer.writeBytes(nullptr, UINT64_MAX - 2000), kYResultOverflow);
    EXPECT_EQ(writeByteBufferCollected(&writer), bytes);
}

TEST(YWriteByteBufferTest, WriteSlotAppendsLikeWriteBytes) {
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    // Calls through the base class, as code that knows only a YOutputStream would.
    YOutputStream* stream = writer.get();
    EXPECT_EQ(stream->write("ab", 2), kYResultOK);
    EXPECT_EQ(stream->write(nullptr, 2), kYResultOK);
    EXPECT_EQ(writeByteBufferCollected(writer.get()), (std::vector<uint8_t>{'a', 'b', 0, 0}));
}

TEST(YWriteByteBufferTest, OverAStreamPassesWritesOnAndCollectsNothing) {
    YSmartPtr<YLimitedOutputStream> target(new YLimitedOutputStream(100));
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBufferWithStream(target.get());
    // One reference belongs to the test and one to the writer, which keeps the target alive until
    // it is destroyed.
    EXPECT_EQ(target->retainCount(), 2);
    ASSERT_EQ(writer->writeVarint(300), kYResultOK);
    ASSERT_EQ(writer->writeBytes("xy", 2), kYResultOK);
    ASSERT_EQ(writer->writeBytes(nullptr, 2), kYResultOK);
    EXPECT_EQ(target->m_taken, (std::vector<uint8_t>{0xD8, 0x04, 'x', 'y', 0, 0}));
    EXPECT_EQ(writer->bytes(), nullptr);
    EXPECT_EQ(writer->length(), 0u);
    writer.reset();
    EXPECT_EQ(target->retainCount(), 1);
}

TEST(YWriteByteBufferTest, AFailingStreamsCodeIsAnsweredAndReportedOnce) {
    YSmartPtr<YLimitedOutputStream> target(new YLimitedOutputStream(3));
    YWriteByteBuffer writer(target.get());
    {
        FailureReports reports;
        EXPECT_EQ(writer.writeVarint(300), kYResultOK);
        EXPECT_TRUE(reports.codes().empty());
        // Two bytes are taken and one is left, so this varint is refused whole. It must go out as
        // a single write: sent byte by byte, its 0xD8 would have been taken and would show in
        // m_taken below.
        EXPECT_EQ(writer.writeVarint(300), kYResultConnectionReset);
        EXPECT_EQ(reports.codes(), std::vector<YResult>{kYResultConnectionReset});
    }
    // Zeros go one at a time and stop at the first refusal: one is taken, the next is refused.
    target->m_writes = 0;
    EXPECT_EQ(writer.writeBytes(nullptr, 5), kYResultConnectionReset);
    EXPECT_EQ(target->m_writes, 2);
    EXPECT_EQ(target->m_taken, (std::vector<uint8_t>{0xD8, 0x04, 0}));
    // The stream slot passes the failure on instead of hiding it.
    EXPECT_EQ(static_cast<YOutputStream*>(&writer)->write("z", 1), kYResultConnectionReset);
}

TEST(YWriteByteBufferTest, TypeQueries) {
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    YWriteByteBuffer* w = writer.get();
    EXPECT_STREQ(w->className(), "YWriteByteBuffer");
    EXPECT_EQ(yQuery<YWriteByteBuffer>(w), w);
    // A base class can sit at another address within the object, so the query must answer the
    // adjusted pointer, the same one static_cast gives.
    EXPECT_EQ(yQuery<YOutputStream>(w), static_cast<YOutputStream*>(w));
    EXPECT_EQ(yQuery<YStream>(w), static_cast<YStream*>(w));
    EXPECT_EQ(yQuery<MCancellable>(w), static_cast<MCancellable*>(w));
    EXPECT_EQ(yQuery<YInputStream>(w), nullptr);
}

}  // namespace
