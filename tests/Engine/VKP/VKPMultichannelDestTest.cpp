#include "Engine/VKP/VKPMultichannelDest.h"

#include <gtest/gtest.h>

#include <vector>

#include "Engine/VKP/VKPMultichannelWriter.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

namespace {

using namespace vkpTest;

Bytes numbered(size_t length, size_t offset) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((offset + i) * 131 + ((offset + i) >> 11));
    return bytes;
}

Bytes joined(const YWritePiece* pieces, uint64_t count) {
    Bytes bytes;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(pieces[i].bytes);
        bytes.insert(bytes.end(), p, p + pieces[i].length);
    }
    return bytes;
}

// The writer sends a peek in place while producers go on writing: a peek across the ring's wrap
// comes as two pieces, and writes that grow the ring (twice) during the peek leave its bytes where
// they were until it is consumed. Nothing is lost or reordered.
TEST(VKPMultichannelDest, PeekedBytesSurviveTheRingGrowingUnderThem) {
    // A writer that is never started: the test plays its thread.
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const size_t first = 100000;
    const Bytes head = numbered(first, 0);
    ASSERT_EQ(stream->write(head.data(), head.size()), kYResultOK);
    Bytes scratch(first);
    ASSERT_EQ(stream->readData(scratch.data(), first), first);
    ASSERT_EQ(scratch, head);

    // 60,000 bytes from 100,000 on wrap around the end of the 131,072-byte ring.
    const Bytes wrapped = numbered(60000, first);
    ASSERT_EQ(stream->write(wrapped.data(), wrapped.size()), kYResultOK);
    YWritePiece pieces[2];
    uint64_t pieceCount = 0;
    ASSERT_EQ(stream->peekData(VKPMultichannelWriter::kMaxDataPayload, pieces, &pieceCount), wrapped.size());
    ASSERT_EQ(pieceCount, 2u);
    EXPECT_EQ(pieces[0].length, VKPMultichannelDest::kInitialCapacity - first);

    const Bytes grow = numbered(200000, first + 60000);
    const Bytes growAgain = numbered(1 << 20, first + 260000);
    ASSERT_EQ(stream->write(grow.data(), grow.size()), kYResultOK);
    ASSERT_EQ(stream->write(growAgain.data(), growAgain.size()), kYResultOK);
    EXPECT_EQ(joined(pieces, pieceCount), wrapped);
    EXPECT_EQ(stream->bufferedBytes(), wrapped.size() + grow.size() + growAgain.size());

    stream->consumeData(wrapped.size());
    Bytes rest(grow.size() + growAgain.size());
    ASSERT_EQ(stream->readData(rest.data(), rest.size()), rest.size());
    EXPECT_EQ(rest, numbered(rest.size(), first + 60000));
    EXPECT_EQ(stream->bufferedBytes(), 0u);
    writer->cancel();
}

}  // namespace
