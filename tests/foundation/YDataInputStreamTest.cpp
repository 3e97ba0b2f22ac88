/*
 * Checks an input stream that reads from a data object in memory: plain reads, reads until full or
 * to the end, seeking, lending bytes in place, cancelling and streams without any data. Read, lend
 * and seek work on one shared position, so the tests mix them and compare the position or the
 * collected bytes with a known pattern. The stream holds its data and goes by the data's present
 * length, so growing or shrinking a mutable data moves the end. Cancelling changes what reads and
 * lends answer, but not what waiting answers.
 */
#include "foundation/YDataInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/YData.h"
#include "foundation/YSmartPtr.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

using ytest::patternBytes;

std::vector<uint8_t> dataInputStreamBytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

TEST(YDataInputStreamTest, TypeQueries) {
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes("ab", 2);
    YDataInputStream* s = stream.get();
    EXPECT_STREQ(s->className(), "YDataInputStream");
    EXPECT_EQ(yQuery<YDataInputStream>(s), s);
    // The casts matter: a base or interface part may lie at another address inside the object, so
    // the query must give the pointer adjusted to that type.
    EXPECT_EQ(yQuery<YInputStream>(s), static_cast<YInputStream*>(s));
    EXPECT_EQ(yQuery<YStream>(s), static_cast<YStream*>(s));
    EXPECT_EQ(yQuery<YObject>(s), static_cast<YObject*>(s));
    EXPECT_EQ(yQuery<MCancellable>(s), static_cast<MCancellable*>(s));
    EXPECT_EQ(yQuery<MRunLoopSourcePoll>(s), static_cast<MRunLoopSourcePoll*>(s));
    EXPECT_NE(yQuery<MRunLoopSource>(s), nullptr);
    EXPECT_EQ(yQuery<MStreamSeeking>(s), static_cast<MStreamSeeking*>(s));
    EXPECT_EQ(yQuery<MStreamSeeking>(s)->object(), static_cast<YObject*>(s));
}

TEST(YDataInputStreamTest, ReadsAtEveryLengthThenEnds) {
    const std::vector<uint8_t> bytes = patternBytes(1000);
    YSmartPtr<YData> data = YData::dataWithBytes(bytes.data(), bytes.size());
    // The steps run from one byte up to the whole buffer. With step 7, 142 full reads take 994
    // bytes and the last one is left with 6, so a short count with kYResultOK is normal just
    // before the end.
    for (uint64_t step = 1; step <= 70; ++step) {
        SCOPED_TRACE(step);
        YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithData(data.get());
        std::vector<uint8_t> out;
        for (;;) {
            EXPECT_EQ(stream->waitForData(), kYResultOK);  // waiting always answers 0
            uint8_t buffer[70];
            // A value no read could give, so the zero found at the end must have been written by
            // read.
            uint64_t count = 12345;
            YResult result = stream->read(buffer, step, &count);
            if (result == kYResultEndOfStream) {
                EXPECT_EQ(count, 0u);
                break;
            }
            ASSERT_EQ(result, kYResultOK);
            ASSERT_GT(count, 0u);
            ASSERT_LE(count, step);
            out.insert(out.end(), buffer, buffer + count);
        }
        EXPECT_EQ(out, bytes);
        EXPECT_TRUE(stream->isAtEnd());
        EXPECT_EQ(stream->position(), bytes.size());
        // At the end the answer comes before any use of the buffer or the count, so null for both
        // is accepted.
        EXPECT_EQ(stream->read(nullptr, 10, nullptr), kYResultEndOfStream);
    }
}

TEST(YDataInputStreamTest, WaitingAlwaysAnswersZero) {
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes("", 0);
    EXPECT_EQ(stream->waitForData(0.0), kYResultOK);
    // Even an empty stream counts as readable, since a read would answer the end at once instead
    // of blocking.
    EXPECT_EQ(stream->pollEvents(1), kYRunLoopEventReadable);
    EXPECT_EQ(stream->pollEvents(2), kYRunLoopEventError);
    stream->cancel();
    EXPECT_EQ(stream->waitForData(5.0), kYResultOK);
}

TEST(YDataInputStreamTest, ReadFullyAndReadToEnd) {
    const std::vector<uint8_t> bytes = patternBytes(5000);
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    std::vector<uint8_t> head(100);
    uint64_t count = 0;
    ASSERT_EQ(stream->readFully(head.data(), head.size(), &count), kYResultOK);
    EXPECT_EQ(count, 100u);
    YSmartPtr<YMutableData> rest = stream->readToEnd();
    ASSERT_TRUE(rest);
    EXPECT_EQ(dataInputStreamBytesOf(rest.get()), std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));

    ASSERT_EQ(stream->seek(4990), kYResultOK);
    std::vector<uint8_t> tail(20);
    // Only 10 bytes are left after position 4990. The call reports them in count and still answers
    // the end, so a caller must look at count before dropping the buffer.
    EXPECT_EQ(stream->readFully(tail.data(), tail.size(), &count), kYResultEndOfStream);
    EXPECT_EQ(count, 10u);
}

TEST(YDataInputStreamTest, Seeking) {
    const std::vector<uint8_t> bytes = patternBytes(50);
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    MStreamSeeking* seeking = yQuery<MStreamSeeking>(stream.get());
    EXPECT_EQ(seeking->position(), 0u);
    EXPECT_EQ(seeking->seek(20), kYResultOK);
    EXPECT_EQ(seeking->position(), 20u);
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_EQ(stream->read(&byte, 1, &count), kYResultOK);
    EXPECT_EQ(byte, 20);
    EXPECT_EQ(seeking->seek(51), kYResultInvalidArguments);
    EXPECT_EQ(seeking->position(), 21u);  // a refused seek moves nothing
    // The length itself is a valid position, meaning the end; 51 is the first one refused.
    EXPECT_EQ(seeking->seek(50), kYResultOK);
    EXPECT_TRUE(stream->isAtEnd());
    EXPECT_EQ(stream->read(&byte, 1, &count), kYResultEndOfStream);
    EXPECT_EQ(seeking->seek(0), kYResultOK);
    EXPECT_FALSE(stream->isAtEnd());
    EXPECT_EQ(seeking->seekToEnd(), 50u);
    EXPECT_TRUE(stream->isAtEnd());
    EXPECT_EQ(stream->read(&byte, 1, &count), kYResultEndOfStream);
}

TEST(YDataInputStreamTest, FollowsAMutableDataThatGrows) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithData(data.get());
    uint8_t out[8];
    uint64_t count = 0;
    // The end is not remembered: the same stream reads again once the data has bytes past its
    // position.
    EXPECT_EQ(stream->read(out, sizeof out, &count), kYResultEndOfStream);
    data->appendBytes("xyz", 3);
    EXPECT_EQ(stream->read(out, sizeof out, &count), kYResultOK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(0, std::memcmp(out, "xyz", 3));
    data->setLength(1);  // shrinks under the position: the end
    EXPECT_EQ(stream->read(out, sizeof out, &count), kYResultEndOfStream);
    EXPECT_EQ(stream->seekToEnd(), 1u);
}

TEST(YDataInputStreamTest, WithoutBytesAnswersFail) {
    // Both factories still give a stream, not null; the length of 10 has no effect without a
    // pointer. The error shows up only when the stream is used.
    YSmartPtr<YDataInputStream> fromNullData = YDataInputStream::inputStreamWithData(nullptr);
    YSmartPtr<YDataInputStream> fromNullPointer = YDataInputStream::inputStreamWithBytes(nullptr, 10);
    for (YDataInputStream* stream : {fromNullData.get(), fromNullPointer.get()}) {
        uint8_t out[4];
        uint64_t count = 9;
        EXPECT_EQ(stream->read(out, sizeof out, &count), kYResultFail);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(stream->seek(0), kYResultFail);
        // seekToEnd and readToEnd have no result code, so failure looks like position 0 and null
        // data.
        EXPECT_EQ(stream->seekToEnd(), 0u);
        EXPECT_FALSE(stream->readToEnd());
        EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultFail);
    }
}

TEST(YDataInputStreamTest, CancelledReadsAnswerCancelled) {
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes("abc", 3);
    yQuery<MCancellable>(stream.get())->cancel();
    uint8_t out[4];
    uint64_t count = 9;
    EXPECT_EQ(stream->read(out, sizeof out, &count), kYResultCancelled);
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_EQ(stream->readFully(out, 3, &count), kYResultCancelled);
    EXPECT_FALSE(stream->readToEnd());
}

TEST(YDataInputStreamTest, LendsInPlaceWhatReadWouldRead) {
    const std::vector<uint8_t> bytes = patternBytes(300);
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes(bytes.data(), bytes.size());
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithData(data.get());
    // Reads and lends take turns; the lends consume none, one or five of the bytes lent (or all,
    // near the end), so every step starts where the one before it ended.
    std::vector<uint8_t> out;
    for (int step = 0;; ++step) {
        // One round of three steps consumes 0 + 1 + 5 lent bytes and reads up to 21, 27 in all, so
        // 300 bytes are used up after 34 steps. The bound stops a stream whose position no longer
        // moves.
        ASSERT_LT(step, 1000);
        const uint8_t* lent = nullptr;
        uint64_t length = 0;
        const YResult answer = stream->lendBytes(&lent, &length);
        if (answer == kYResultEndOfStream) {
            EXPECT_EQ(lent, nullptr);
            EXPECT_EQ(length, 0u);
            break;
        }
        ASSERT_EQ(answer, kYResultOK);
        ASSERT_GT(length, 0u);
        // out has collected exactly the bytes consumed so far, so its size is the position the
        // stream should have.
        EXPECT_EQ(lent, static_cast<const uint8_t*>(data->bytes()) + out.size()) << "in place, unconsumed";
        EXPECT_EQ(length, bytes.size() - out.size());
        const uint64_t take = std::min<uint64_t>(step % 3 == 0 ? 0 : step % 3 == 1 ? 1 : 5, length);
        // One byte more than was lent is refused as a whole, and the lend stays good for the
        // smaller consume below.
        if (step % 4 == 0) {
            EXPECT_EQ(stream->consumeLentBytes(length + 1), kYResultInvalidArguments);
            EXPECT_EQ(stream->position(), out.size()) << "a refused consume takes nothing";
        }
        ASSERT_EQ(stream->consumeLentBytes(take), kYResultOK);
        out.insert(out.end(), lent, lent + take);
        EXPECT_EQ(stream->isAtEnd(), out.size() == bytes.size());
        uint8_t buffer[7];
        uint64_t count = 0;
        const YResult read = stream->read(buffer, sizeof buffer, &count);
        if (read == kYResultOK)
            out.insert(out.end(), buffer, buffer + count);
        else
            EXPECT_EQ(read, kYResultEndOfStream);
    }
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(stream->isAtEnd());

    // Lending answers as read does.
    const uint8_t* lent = nullptr;
    uint64_t length = 0;
    YSmartPtr<YDataInputStream> withoutBytes = YDataInputStream::inputStreamWithData(nullptr);
    EXPECT_EQ(withoutBytes->lendBytes(&lent, &length), kYResultFail);
    EXPECT_EQ(withoutBytes->consumeLentBytes(0), kYResultFail);
    data->setLength(10);  // shrunk under the position: the end
    // Position 4 is valid for 10 bytes but lies past the end once 2 remain, so nothing can be lent
    // and even a single byte is too many to consume.
    ASSERT_EQ(stream->seek(4), kYResultOK);
    data->setLength(2);
    EXPECT_EQ(stream->lendBytes(&lent, &length), kYResultEndOfStream);
    EXPECT_EQ(stream->consumeLentBytes(1), kYResultInvalidArguments);
    // The position still lies past the end, so this shows that cancelling is looked at before the
    // end.
    stream->cancel();
    EXPECT_EQ(stream->lendBytes(&lent, &length), kYResultCancelled);
    EXPECT_EQ(lent, nullptr);
}

TEST(YDataInputStreamTest, HoldsItsData) {
    YSmartPtr<YData> data = YData::dataWithBytes("abc", 3);
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithData(data.get());
    // One reference is the test's and one the stream's, so the data cannot go while the stream
    // reads from it.
    EXPECT_EQ(data->retainCount(), 2);
    stream.reset();
    EXPECT_EQ(data->retainCount(), 1);
}

}  // namespace
