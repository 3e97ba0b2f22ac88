#include "Engine/VKP/VKPMultichannelDest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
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

// The writer sends a peek in place while producers go on writing: a peek across a block boundary
// comes as two pieces, and writes that add many blocks during the peek leave its bytes where they
// were until it is consumed. Nothing is lost or reordered.
TEST(VKPMultichannelDest, PeekedBytesStayPutWhileProducersWrite) {
    // A writer that is never started: the test plays its thread.
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const size_t first = 50000;
    const Bytes head = numbered(first, 0);
    ASSERT_EQ(stream->write(head.data(), head.size()), kYResultOK);
    Bytes scratch(first);
    ASSERT_EQ(stream->readData(scratch.data(), first), first);
    ASSERT_EQ(scratch, head);

    // 60,000 bytes from 50,000 on cross the end of the first block.
    const Bytes crossing = numbered(60000, first);
    ASSERT_EQ(stream->write(crossing.data(), crossing.size()), kYResultOK);
    YWritePiece pieces[VKPMultichannelDest::maxPeekPieces(VKPMultichannelWriter::kMaxDataPayload)];
    uint64_t pieceCount = 0;
    ASSERT_EQ(
        stream->peekData(VKPMultichannelWriter::kMaxDataPayload, pieces, std::size(pieces), &pieceCount),
        crossing.size());
    ASSERT_EQ(pieceCount, 2u);
    EXPECT_EQ(pieces[0].length, VKPMultichannelDest::kBlockSize - first);

    const Bytes grow = numbered(200000, first + 60000);
    const Bytes growAgain = numbered(1 << 20, first + 260000);
    ASSERT_EQ(stream->write(grow.data(), grow.size()), kYResultOK);
    ASSERT_EQ(stream->write(growAgain.data(), growAgain.size()), kYResultOK);
    EXPECT_EQ(joined(pieces, pieceCount), crossing);
    EXPECT_EQ(stream->bufferedBytes(), crossing.size() + grow.size() + growAgain.size());

    stream->consumeData(crossing.size());
    Bytes rest(grow.size() + growAgain.size());
    ASSERT_EQ(stream->readData(rest.data(), rest.size()), rest.size());
    EXPECT_EQ(rest, numbered(rest.size(), first + 60000));
    EXPECT_EQ(stream->bufferedBytes(), 0u);
    writer->cancel();
}

// Long appends take another copy than short ones: every byte arrives wherever an append starts in a
// block (the copy's aligned middle shifts with it), whatever its length around the point where the
// copy changes and across block ends, also from a source at an odd address and in gather pieces.
TEST(VKPMultichannelDest, AppendsOfEveryAlignmentAndLengthArriveWhole) {
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const uint64_t lengths[] = {1,     15,    16,    17,    63,    4096,  16383,
                                16384, 16385, 16399, 65535, 65536, 65537, 200003};
    Bytes sent;
    for (uint64_t lead = 0; lead <= 17; ++lead) {
        for (uint64_t length : lengths) {
            SCOPED_TRACE(testing::Message() << "lead " << lead << ", length " << length);
            // Starts the append `lead` bytes past the previous one's end.
            const Bytes prefix = numbered(lead, sent.size());
            ASSERT_EQ(stream->write(prefix.data(), prefix.size()), kYResultOK);
            sent.insert(sent.end(), prefix.begin(), prefix.end());
            // One byte more than the append, so that the source can start at an odd address.
            const Bytes source = numbered(length + 1, sent.size() + 7);
            if (length % 2 == 0) {
                ASSERT_EQ(stream->write(source.data() + 1, length), kYResultOK);
            } else {
                const uint64_t cut = length / 3;
                const YWritePiece pieces[] = {{source.data() + 1, cut},
                                              {source.data() + 1 + cut, length - cut}};
                ASSERT_EQ(stream->writeGather(pieces, 2), kYResultOK);
            }
            sent.insert(sent.end(), source.begin() + 1, source.end());
            ASSERT_EQ(stream->bufferedBytes(), sent.size());
            // Drained now and then, so that appends start at many offsets into reused blocks.
            if ((lead + length) % 3 == 0) {
                Bytes out(sent.size());
                ASSERT_EQ(stream->readData(out.data(), out.size()), out.size());
                ASSERT_EQ(out, sent);
                sent.clear();
            }
        }
    }
    Bytes out(sent.size());
    ASSERT_EQ(stream->readData(out.data(), out.size()), out.size());
    EXPECT_EQ(out, sent);
    writer->cancel();
}

// A peek with room for fewer pieces than its bytes span takes what fits; the rest stays first in
// line for the next peek.
TEST(VKPMultichannelDest, PeekStopsAtTheRoomForPieces) {
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const Bytes bytes = numbered(3 * VKPMultichannelDest::kBlockSize, 0);
    ASSERT_EQ(stream->write(bytes.data(), 1000), kYResultOK);
    Bytes scratch(1000);
    ASSERT_EQ(stream->readData(scratch.data(), scratch.size()), 1000u);
    ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kYResultOK);
    YWritePiece pieces[2];
    uint64_t pieceCount = 0;
    const uint64_t count = stream->peekData(bytes.size(), pieces, 2, &pieceCount);
    ASSERT_EQ(pieceCount, 2u);
    ASSERT_EQ(count, 2 * VKPMultichannelDest::kBlockSize - 1000);
    EXPECT_EQ(joined(pieces, pieceCount),
              Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)));
    stream->consumeData(count);
    Bytes rest(bytes.size() - count);
    ASSERT_EQ(stream->readData(rest.data(), rest.size()), rest.size());
    EXPECT_EQ(rest, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(count), bytes.end()));
    writer->cancel();
}

// Emptied blocks are kept and written into again, not allocated afresh, up to the spare limit;
// what a burst needed beyond it is freed.
TEST(VKPMultichannelDest, EmptiedBlocksAreReusedUpToTheSpareLimit) {
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const uint64_t block = VKPMultichannelDest::kBlockSize;
    const Bytes four = numbered(4 * block, 0);
    ASSERT_EQ(stream->write(four.data(), four.size()), kYResultOK);
    EXPECT_EQ(stream->blockCount(), 4u);
    Bytes scratch(four.size());
    ASSERT_EQ(stream->readData(scratch.data(), scratch.size()), four.size());
    EXPECT_EQ(stream->blockCount(), 0u);
    EXPECT_EQ(stream->spareBlockCount(), 4u);
    // Half a block, then two blocks' worth: three blocks, all taken from the spares.
    ASSERT_EQ(stream->write(four.data(), block / 2), kYResultOK);
    ASSERT_EQ(stream->write(four.data() + block / 2, 2 * block), kYResultOK);
    EXPECT_EQ(stream->blockCount(), 3u);
    EXPECT_EQ(stream->spareBlockCount(), 1u);
    Bytes again(block / 2 + 2 * block);
    ASSERT_EQ(stream->readData(again.data(), again.size()), again.size());
    EXPECT_EQ(again, Bytes(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(again.size())));
    // The block the last byte is in stays in front: the next bytes go on where these ended.
    EXPECT_EQ(stream->blockCount(), 1u);
    EXPECT_EQ(stream->spareBlockCount(), 3u);

    const uint64_t burst = VKPMultichannelDest::kMaxSpareBlocks + 8;
    const Bytes large = numbered(burst * block, 7);
    ASSERT_EQ(stream->write(large.data(), large.size()), kYResultOK);
    Bytes back(large.size());
    ASSERT_EQ(stream->readData(back.data(), back.size()), large.size());
    EXPECT_EQ(back, large);
    EXPECT_EQ(stream->spareBlockCount(), VKPMultichannelDest::kMaxSpareBlocks);
    writer->cancel();
}

// The blocks of a stream that ended are kept for the process (up to the limit) and serve the next
// stream, of another writer, before anything is allocated.
TEST(VKPMultichannelDest, BlocksOfAnEndedStreamServeTheNextOne) {
    const uint64_t block = VKPMultichannelDest::kBlockSize;
    const Bytes three = numbered(3 * block + 10, 3);
    uint64_t before = 0;
    {
        YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
        YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
        ASSERT_EQ(stream->write(three.data(), three.size()), kYResultOK);
        Bytes back(three.size());
        ASSERT_EQ(stream->readData(back.data(), back.size()), three.size());
        ASSERT_EQ(stream->blockCount() + stream->spareBlockCount(), 4u);
        before = VKPMultichannelDest::sharedBlockCount();
        writer->cancel();
    }
    const uint64_t kept = std::min(before + 4, VKPMultichannelDest::kMaxSharedBlocks);
    EXPECT_EQ(VKPMultichannelDest::sharedBlockCount(), kept);

    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    ASSERT_EQ(stream->write(three.data(), 2 * block), kYResultOK);
    EXPECT_EQ(VKPMultichannelDest::sharedBlockCount(), kept - 2);
    Bytes back(2 * block);
    ASSERT_EQ(stream->readData(back.data(), back.size()), back.size());
    EXPECT_EQ(back, Bytes(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(back.size())));
    writer->cancel();
}

// Producers copy into the blocks without the stream's mutex while the writer's side peeks and
// consumes: four producers' gather writes of every size up to several packets, through blocks
// added, emptied and reused, each arrive whole (a producer's record is never split by another's) and in
// each producer's order.
TEST(VKPMultichannelDest, ConcurrentGatherWritesStayWholeWhileTheWriterDrains) {
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(nullptr));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    constexpr int kProducers = 4;
    constexpr uint32_t kRecords = 50;
    // A record: [u8 producer][u32 LE sequence][u32 LE payload length][payload], sent as three
    // pieces (header, the payload's first part, its rest).
    const auto payloadLength = [](int producer, uint32_t sequence) -> uint32_t {
        return (sequence * 7919u + static_cast<uint32_t>(producer) * 104729u) % 140000u;
    };
    const auto payloadFor = [&](int producer, uint32_t sequence) {
        Bytes payload(payloadLength(producer, sequence));
        for (uint32_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(producer * 61 + sequence * 13 + i * 7 + (i >> 8));
        return payload;
    };
    uint64_t expected = 0;
    for (int producer = 0; producer < kProducers; ++producer)
        for (uint32_t sequence = 0; sequence < kRecords; ++sequence)
            expected += 9 + payloadLength(producer, sequence);

    std::atomic<bool> failed{false};
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back([&, producer] {
            for (uint32_t sequence = 0; sequence < kRecords && !failed; ++sequence) {
                const uint32_t length = payloadLength(producer, sequence);
                Bytes header = {static_cast<uint8_t>(producer)};
                for (uint32_t value : {sequence, length})
                    for (int shift = 0; shift < 32; shift += 8)
                        header.push_back(static_cast<uint8_t>(value >> shift));
                const Bytes payload = payloadFor(producer, sequence);
                const YWritePiece pieces[3] = {{header.data(), header.size()},
                                               {payload.data(), length / 3},
                                               {payload.data() + length / 3, length - length / 3}};
                if (stream->writeGather(pieces, 3) != kYResultOK)
                    failed = true;
                // Keeps the queue within a few packets now and then, so that blocks are reused as well as
                // added.
                while (!failed && stream->bufferedBytes() > (sequence % 3 == 0 ? 200000u : 2000000u))
                    std::this_thread::yield();
            }
        });
    }
    Bytes received;
    received.reserve(expected);
    while (received.size() < expected && !failed) {
        YWritePiece pieces[VKPMultichannelDest::maxPeekPieces(VKPMultichannelWriter::kMaxDataPayload)];
        uint64_t pieceCount = 0;
        const uint64_t count =
            stream->peekData(VKPMultichannelWriter::kMaxDataPayload, pieces, std::size(pieces), &pieceCount);
        const Bytes bytes = joined(pieces, pieceCount);
        stream->consumeData(count);
        received.insert(received.end(), bytes.begin(), bytes.end());
        if (count == 0)
            std::this_thread::yield();
    }
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_FALSE(failed);
    ASSERT_EQ(received.size(), expected);

    uint32_t next[kProducers] = {};
    size_t at = 0;
    while (at < received.size()) {
        ASSERT_LE(at + 9, received.size());
        const int producer = received[at];
        ASSERT_LT(producer, kProducers);
        const auto le32 = [&](size_t offset) {
            return static_cast<uint32_t>(received[offset]) |
                   static_cast<uint32_t>(received[offset + 1]) << 8 |
                   static_cast<uint32_t>(received[offset + 2]) << 16 |
                   static_cast<uint32_t>(received[offset + 3]) << 24;
        };
        const uint32_t sequence = le32(at + 1);
        const uint32_t length = le32(at + 5);
        ASSERT_EQ(sequence, next[producer]) << "producer " << producer;
        ASSERT_EQ(length, payloadLength(producer, sequence));
        ASSERT_LE(at + 9 + length, received.size());
        const Bytes payload = payloadFor(producer, sequence);
        ASSERT_TRUE(std::equal(payload.begin(), payload.end(),
                               received.begin() + static_cast<std::ptrdiff_t>(at + 9)))
            << "producer " << producer << " record " << sequence;
        ++next[producer];
        at += 9 + length;
    }
    for (int producer = 0; producer < kProducers; ++producer)
        EXPECT_EQ(next[producer], kRecords);
    writer->cancel();
}

}  // namespace
