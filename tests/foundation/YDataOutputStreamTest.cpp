/*
 * Checks an output stream that appends what is written to a mutable data object which it shares
 * with its maker. A write goes to the end of the data at once, so the tests read the data directly
 * after writing and need no flush or close. Gather writes are built from plain writes, and a
 * stream without data accepts bytes and drops them. The last test pairs it with YDataInputStream
 * and copies a pattern through a buffer.
 */
#include "foundation/YDataOutputStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YSmartPtr.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

using ytest::patternBytes;

std::vector<uint8_t> dataOutputStreamBytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

TEST(YDataOutputStreamTest, AppendsEveryWriteIncludingEmptyOnes) {
    // The byte already there must stay in front, which shows that the stream appends and does not
    // start the data over.
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("<", 1);
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data.get());
    EXPECT_EQ(stream->data(), data.get());
    EXPECT_EQ(stream->write("ab", 2), kYResultOK);
    EXPECT_EQ(stream->write("", 0), kYResultOK);
    EXPECT_EQ(stream->write(nullptr, 0), kYResultOK);
    EXPECT_EQ(stream->write("c", 1), kYResultOK);
    EXPECT_EQ(dataOutputStreamBytesOf(data.get()), (std::vector<uint8_t>{'<', 'a', 'b', 'c'}));
    EXPECT_EQ(stream->bytesWritten(), 0u);  // it does not count
}

// The stream has no gather write of its own: the base writes the pieces in turn, skips empty ones
// and stops at the first failing one.
TEST(YDataOutputStreamTest, GatherWriteWritesEachPieceInTurn) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data.get());
    const YWritePiece pieces[] = {{"ab", 2}, {nullptr, 0}, {"c", 1}};
    EXPECT_EQ(stream->writeGather(pieces, 3), kYResultOK);
    EXPECT_EQ(stream->writeGather(nullptr, 0), kYResultOK);
    // A null piece is skipped when its length is 0 but refused when it is 5. "d" is already in the
    // data by then and stays there, and "e" is not reached, so a failed gather write can leave
    // part of its bytes behind.
    const YWritePiece failing[] = {{"d", 1}, {nullptr, 5}, {"e", 1}};
    EXPECT_EQ(stream->writeGather(failing, 3), kYResultInvalidArguments);
    EXPECT_EQ(dataOutputStreamBytesOf(data.get()), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(YDataOutputStreamTest, WritesAfterCancelStillAppend) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream(new YDataOutputStream(data.get()));
    // Cancelling sets the flag that isCancelled answers, but write does not stop for it; a caller
    // that wants to stop must check.
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(stream->write("x", 1), kYResultOK);
    EXPECT_EQ(data->length(), 1u);
}

TEST(YDataOutputStreamTest, NullBytesWithALengthAppendNothing) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data.get());
    EXPECT_EQ(stream->write(nullptr, 5), kYResultInvalidArguments);
    EXPECT_EQ(data->length(), 0u);
}

TEST(YDataOutputStreamTest, WithoutDataWritesAreDropped) {
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(nullptr);
    // kYResultOK says nothing here about whether the bytes were kept.
    EXPECT_EQ(stream->write("abc", 3), kYResultOK);
}

TEST(YDataOutputStreamTest, TypeQueriesAndOwnership) {
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> stream = YDataOutputStream::outputStreamToData(data.get());
    YDataOutputStream* s = stream.get();
    EXPECT_STREQ(s->className(), "YDataOutputStream");
    EXPECT_EQ(yQuery<YOutputStream>(s), static_cast<YOutputStream*>(s));
    EXPECT_EQ(yQuery<YStream>(s), static_cast<YStream*>(s));
    EXPECT_EQ(yQuery<MCancellable>(s), static_cast<MCancellable*>(s));
    EXPECT_EQ(yQuery<YInputStream>(s), nullptr);
    EXPECT_EQ(yQuery<MStreamSeeking>(s), nullptr);
    EXPECT_EQ(yQuery<MRunLoopSource>(s), nullptr);
    EXPECT_EQ(data->retainCount(), 2);
    stream.reset();
    EXPECT_EQ(data->retainCount(), 1);
}

TEST(YDataOutputStreamTest, CopiesAnInputStreamAtEveryChunkSize) {
    const std::vector<uint8_t> bytes = patternBytes(3000);
    // With 2048 the copy takes reads of 2048 and 952 bytes; 4096 is larger than the whole input,
    // so one short read must do.
    for (uint64_t chunk : {1, 2, 5, 64, 2048, 4096}) {
        SCOPED_TRACE(chunk);
        YSmartPtr<YDataInputStream> input =
            YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
        YSmartPtr<YMutableData> data = YMutableData::data();
        YSmartPtr<YDataOutputStream> output = YDataOutputStream::outputStreamToData(data.get());
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            uint64_t count = 0;
            YResult result = input->read(buffer.data(), chunk, &count);
            if (result == kYResultEndOfStream)
                break;
            ASSERT_EQ(result, kYResultOK);
            // Only count bytes are valid. Writing the full chunk would append what the round
            // before left in the buffer.
            ASSERT_EQ(output->write(buffer.data(), count), kYResultOK);
        }
        EXPECT_EQ(dataOutputStreamBytesOf(data.get()), bytes);
    }
}

}  // namespace
