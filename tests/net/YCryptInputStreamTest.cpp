/*
 * Exercises the decrypting reader against ciphertext from openssl, against the output of the
 * encrypting writer, and against cut, random and failing sources. A direction is a chain of
 * 16-byte blocks: a first block that carries no payload, then records made of a two-byte length,
 * the payload and filler up to a whole block. The usual path is to build a ciphertext, wrap it in
 * a source stream, set the key through readerOver and drain the reader with readAll. Here -102
 * stands for nothing yet and -103 for the end of the data. The key has to be set before the first
 * read.
 */
#include "net/YCryptInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "net/YCryptOutputStream.h"
#include "tests/foundation/YStreamTestSupport.h"
#include "tests/net/YCryptStreamTestSupport.h"

namespace {

using ytest::Bytes;
using ytest::YScriptedInputStream;

// Turns hex digits into a key object; the default is the key that opensslDirection encrypts with,
// so reader and ciphertext agree unless a test passes other digits.
YSmartPtr<YData> keyData(const char* hex = ytest::kRecordKeyHex) {
    const Bytes key = ytest::bytesOfHex(hex);
    return YData::dataWithBytes(key.data(), key.size());
}

YSmartPtr<YCryptInputStream> readerOver(YInputStream* source) {
    YSmartPtr<YCryptInputStream> reader = YCryptInputStream::streamWithSource(source);
    // Uses EXPECT because ASSERT can't be used in a function that returns a value; the reader is
    // returned even if the key was refused.
    EXPECT_EQ(reader->setKey(keyData()), 0);
    return reader;
}

// Reads until the stream answers anything but 0 or -102 (bounded); the payload and that answer.
YResult readAll(YCryptInputStream* reader, uint64_t bufferSize, Bytes* payload) {
    Bytes buffer(bufferSize);
    // The bound keeps a reader that answers -102 without end from hanging the run. It is far above
    // what the payloads here need: sampleRecords holds 105694 bytes, so one-byte reads take at
    // least that many rounds.
    for (int rounds = 0; rounds < 10000000; ++rounds) {
        uint64_t count = 0;
        const YResult result = reader->read(buffer.data(), buffer.size(), &count);
        EXPECT_LE(count, buffer.size());
        // EXPECT_LE doesn't stop the loop, so the count is clamped again to keep the copy inside
        // the buffer. Bytes are taken before the answer is looked at, so those delivered along
        // with a final code would be kept.
        payload->insert(payload->end(), buffer.begin(),
                        buffer.begin() + std::min<uint64_t>(count, buffer.size()));
        if (result == 0) {
            EXPECT_GT(count, 0u) << "success always delivers";
        }
        if (result != 0 && result != -102)
            return result;
    }
    ADD_FAILURE() << "the reader made no progress";
    return -1;
}

// Ciphertext of a direction with these records, made by openssl.
Bytes opensslDirection(const std::vector<Bytes>& records) {
    Bytes cipher;
    EXPECT_TRUE(ytest::opensslCBC(true, ytest::recordPlaintext(records), ytest::kRecordKeyHex, &cipher))
        << "openssl did not run";
    return cipher;
}

// The edges follow from the two length bytes: 14 bytes fill the first block (2 + 14 = 16) and 15
// spill one byte into a second, 30 fill two blocks and 31 need a third. 65535 is the largest
// length two bytes can hold.
std::vector<Bytes> sampleRecords() {
    std::vector<Bytes> records;
    uint32_t seed = 1;
    // 0: nothing to hand out; 14/15/16/30/31/32: the first-block and last-block edges; 65535: longer
    // than this system's writer makes.
    for (size_t n : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size_t{30},
                     size_t{31}, size_t{32}, size_t{0}, size_t{65535}, size_t{40000}, size_t{3}})
        records.push_back(ytest::patternBytes(n, seed++));
    return records;
}

TEST(YCryptInputStreamTest, ReadsRecordsMadeByOpenSSLAtAnyChunkAndBufferSize) {
    const std::vector<Bytes> records = sampleRecords();
    const Bytes cipher = opensslDirection(records);
    ASSERT_FALSE(cipher.empty());
    const Bytes expected = ytest::concatenated(records);
    struct Row {
        const char* name;
        size_t chunk;
        uint64_t buffer;
    };
    // Chunks of 17 bytes move the cut one byte further into the block each time, so every offset
    // comes up; 1 << 20 exceeds the whole ciphertext of about 106 kB, which then arrives in one
    // piece.
    const Row rows[] = {
        {"one byte at a time", 1, 4096},        {"tiny reads of the caller", 4096, 1},
        {"chunks inside a block", 15, 7},       {"block-sized chunks", 16, 16},
        {"chunks across blocks", 17, 1000},     {"the ring's size", YCryptInputStream::kRingCapacity, 70000},
        {"everything at once", 1 << 20, 65536}, {"everything at once into small buffers", 1 << 20, 100},
    };
    // Each row twice: a source that is read (into the reader's ring) and one that lends its bytes in
    // place (decrypted from there); both must give the same bytes and answers.
    for (const Row& row : rows) {
        for (bool lends : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (lends ? ", lent" : ", read"));
            YSmartPtr<YScriptedInputStream> source = YScriptedInputStream::chunked(cipher, row.chunk);
            source->m_lends = lends;
            YSmartPtr<YCryptInputStream> reader = readerOver(source.get());
            Bytes payload;
            EXPECT_EQ(readAll(reader.get(), row.buffer, &payload), -103);
            EXPECT_EQ(payload.size(), expected.size());
            EXPECT_TRUE(payload == expected);
            // bytesRead counts payload alone; length bytes, filler and the first block are left
            // out.
            EXPECT_EQ(reader->bytesRead(), expected.size());
            if (lends)
                EXPECT_EQ(source->m_reads, 0) << "every byte taken in place";
            else
                EXPECT_GT(source->m_reads, 0);
        }
    }
}

TEST(YCryptInputStreamTest, ReadsWhatOurWriterWrites) {
    YSmartPtr<YMutableData> wire = YMutableData::data();
    YSmartPtr<YCryptOutputStream> writer =
        YCryptOutputStream::streamWithDestination(YDataOutputStream::outputStreamToData(wire).get());
    ASSERT_EQ(writer->setKey(keyData()), 0);
    Bytes expected;
    uint32_t seed = 50;
    // 100000 bytes go beyond one record of the writer's: they become three of 32766 and one of
    // 1702. The 0 adds nothing to the wire.
    for (size_t n :
         {size_t{5}, size_t{0}, size_t{14}, size_t{100000}, size_t{15}, size_t{32766}, size_t{1}}) {
        const Bytes payload = ytest::patternBytes(n, seed++);
        ASSERT_EQ(writer->write(payload.data(), payload.size()), 0);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    YSmartPtr<YCryptInputStream> reader = readerOver(YDataInputStream::inputStreamWithData(wire).get());
    Bytes payload;
    EXPECT_EQ(readAll(reader.get(), 3000, &payload), -103);
    EXPECT_TRUE(payload == expected);

    // readFully over the reader: exact counts across records.
    YSmartPtr<YCryptInputStream> again = readerOver(YDataInputStream::inputStreamWithData(wire).get());
    Bytes exact(expected.size());
    uint64_t count = 0;
    // Asking for exactly the total makes readFully cross every record border in one call; it must
    // not stop short at a record's end.
    ASSERT_EQ(again->readFully(exact.data(), exact.size(), &count), 0);
    EXPECT_EQ(count, exact.size());
    EXPECT_TRUE(exact == expected);
}

TEST(YCryptInputStreamTest, TruncatedInputEndsTheStreamWithoutReadingPastIt) {
    const std::vector<Bytes> records = {ytest::patternBytes(3, 1), ytest::patternBytes(20, 2),
                                        ytest::patternBytes(47, 3)};
    const Bytes cipher = opensslDirection(records);
    // Each record takes its length plus two, rounded up to 16: 5 gives 16, 22 gives 32 and 49
    // gives 64.
    ASSERT_EQ(cipher.size(), 16 + 16 + 32 + 64u);
    const Bytes expected = ytest::concatenated(records);
    for (size_t cut = 0; cut <= cipher.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly the cut bytes, so that the sanitizer sees any read beyond them.
        YSmartPtr<YData> truncated = YData::dataWithBytes(cipher.data(), cut);
        YSmartPtr<YCryptInputStream> reader =
            readerOver(YDataInputStream::inputStreamWithData(truncated).get());
        Bytes payload;
        EXPECT_EQ(readAll(reader.get(), 10, &payload), -103);
        // The comparison below reads expected for as long as the payload is, so a longer payload
        // has to stop the test first.
        ASSERT_LE(payload.size(), expected.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), expected.begin()));
        // Every record whose blocks all arrived is delivered whole.
        size_t complete = 0;
        // Starts behind the first block. The records end at 32, 64 and 128, so with a cut of 70
        // two are whole and at least 3 + 20 bytes are due.
        size_t end = 16;
        for (const Bytes& record : records) {
            end += (record.size() + 2 + 15) / 16 * 16;
            if (cut >= end)
                complete += record.size();
        }
        // A lower bound only, as blocks of the record that is cut off may already have been handed
        // out.
        EXPECT_GE(payload.size(), complete);
    }
}

TEST(YCryptInputStreamTest, MalformedInputAnswersACodeNeverACrash) {
    struct Row {
        const char* name;
        Bytes cipher;
    };
    Bytes largeLength;
    // A record announcing 65535 bytes followed by only two blocks.
    ASSERT_TRUE(ytest::opensslCBC(true, ytest::recordPlaintext({ytest::patternBytes(65535, 1)}),
                                  ytest::kRecordKeyHex, &largeLength));
    // Keeps the first block and three of the record's, so at most 46 payload bytes stand behind a
    // length of 65535.
    largeLength.resize(16 + 48);
    const Row rows[] = {
        {"random bytes", ytest::patternBytes(8192, 9)},
        {"all ones", Bytes(4096, 0xff)},
        {"all zeros", Bytes(4096, 0)},
        {"not a whole block", ytest::patternBytes(16 + 7, 3)},
        {"announced length beyond the data", largeLength},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YData> data = YData::dataWithBytes(row.cipher.data(), row.cipher.size());
        YSmartPtr<YCryptInputStream> reader = readerOver(YDataInputStream::inputStreamWithData(data).get());
        Bytes payload;
        // Garbage still decrypts to some length and payload, and the reader has no separate answer
        // for it: each row runs until the source ends.
        EXPECT_EQ(readAll(reader.get(), 1000, &payload), -103);
        EXPECT_LE(payload.size(), row.cipher.size());
    }
}

TEST(YCryptInputStreamTest, SourceAnswersPassThrough) {
    const std::vector<Bytes> records = {ytest::patternBytes(40, 1), ytest::patternBytes(5, 2)};
    const Bytes cipher = opensslDirection(records);
    ASSERT_EQ(cipher.size(), 16 + 48 + 16u);

    // A failure of the source after the first record: the record, then the code unchanged.
    YSmartPtr<YScriptedInputStream> failing(new YScriptedInputStream());
    // Exactly the first block and the first record, 40 + 2 rounded up to 48, so the failure falls
    // on a record border.
    failing->addData(cipher.data(), 16 + 48);
    failing->addFail(-106);
    YSmartPtr<YCryptInputStream> reader = readerOver(failing.get());
    Bytes payload;
    EXPECT_EQ(readAll(reader.get(), 1000, &payload), -106);
    EXPECT_TRUE(payload == records[0]);

    // Nothing yet: -102 with a count of 0; the record once its bytes come.
    YSmartPtr<YScriptedInputStream> slow(new YScriptedInputStream());
    // The first block and half of the next: no payload can be decrypted from that, so the read
    // must answer -102.
    slow->addData(cipher.data(), 16 + 8);
    // The first gap ends the reader's fill; the second is what its next fill finds.
    slow->addStep(ytest::ReadStep::kWouldBlock);
    slow->addStep(ytest::ReadStep::kWouldBlock);
    slow->addData(cipher.data() + 24, cipher.size() - 24);
    YSmartPtr<YCryptInputStream> slowReader = readerOver(slow.get());
    uint8_t buffer[100];
    uint64_t count = 9;
    EXPECT_EQ(slowReader->read(buffer, sizeof buffer, &count), -102);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(slowReader->read(buffer, sizeof buffer, &count), 0);
    // Both records, 40 + 5 bytes, fit the buffer and come from one read.
    EXPECT_EQ(count, 45u);
}

TEST(YCryptInputStreamTest, ALendingSourceAnswersPassThroughAndItsBytesAreConsumedOnce) {
    const std::vector<Bytes> records = {ytest::patternBytes(40, 1), ytest::patternBytes(5, 2)};
    const Bytes cipher = opensslDirection(records);
    ASSERT_EQ(cipher.size(), 16 + 48 + 16u);
    struct Row {
        const char* name;
        YResult last;      // what the source answers after the first record
        YResult expected;  // the reader's answer once the record is read
    };
    const Row rows[] = {
        {"a failure", -106, -106},
        {"cancelled", kYResultCancelled, kYResultCancelled},
        {"the end", kYResultEndOfStream, kYResultEndOfStream},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedInputStream> source(new YScriptedInputStream());
        source->m_lends = true;
        // The first record's last block comes after a gap, cut inside the block.
        source->addData(cipher.data(), 16 + 40);
        source->addStep(ytest::ReadStep::kWouldBlock);
        source->addData(cipher.data() + 56, 8);
        if (row.last == kYResultEndOfStream)
            source->addStep(ytest::ReadStep::kEnd);
        else
            source->addFail(row.last);
        YSmartPtr<YCryptInputStream> reader = readerOver(source.get());
        Bytes first(100);
        uint64_t count = 0;
        ASSERT_EQ(reader->read(first.data(), first.size(), &count), 0);
        EXPECT_EQ(count, 14u + 16u) << "the header's and one whole block's bytes, the gap after them";
        Bytes payload(first.begin(), first.begin() + static_cast<ptrdiff_t>(count));
        // Ten payload bytes are left, so a buffer of 7 needs at least two reads for them before
        // the source's last answer shows.
        EXPECT_EQ(readAll(reader.get(), 7, &payload), row.expected);
        EXPECT_TRUE(payload == records[0]);
        EXPECT_EQ(source->m_reads, 0);
    }
}

TEST(YCryptInputStreamTest, WaitForDataSeesBytesAlreadyInHand) {
    const std::vector<Bytes> records = {ytest::patternBytes(20, 1), ytest::patternBytes(30, 2)};
    const Bytes cipher = opensslDirection(records);
    // The whole direction arrives in one read; after it the source has nothing more (its wait
    // answers -102).
    YSmartPtr<YScriptedInputStream> source(new YScriptedInputStream());
    source->addData(cipher);
    YSmartPtr<YCryptInputStream> reader = readerOver(source.get());
    EXPECT_EQ(reader->waitForData(0.0), 0) << "the source has data";

    // The buffer matches the first record exactly, so the read ends with the second one still
    // undelivered.
    Bytes first(20);
    uint64_t count = 0;
    ASSERT_EQ(reader->read(first.data(), first.size(), &count), 0);
    ASSERT_EQ(count, 20u);
    EXPECT_TRUE(first == records[0]);
    // The second record sits in the ring: no wait on the (empty) source.
    EXPECT_EQ(reader->waitForData(0.0), 0);
    EXPECT_EQ(reader->pollEvents(1), 1u);
    Bytes second(100);
    ASSERT_EQ(reader->read(second.data(), second.size(), &count), 0);
    ASSERT_EQ(count, 30u);
    second.resize(30);
    EXPECT_TRUE(second == records[1]);
    // Now everything is consumed: the source's answer.
    EXPECT_EQ(reader->waitForData(0.0), -102);
    EXPECT_EQ(reader->read(second.data(), second.size(), &count), -102);
}

TEST(YCryptInputStreamTest, KeysSubstreamAndCancel) {
    YSmartPtr<YScriptedInputStream> source(new YScriptedInputStream());
    YSmartPtr<YCryptInputStream> reader = YCryptInputStream::streamWithSource(source.get());
    uint8_t buffer[16];
    uint64_t count = 0;
    EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), -1) << "no key yet";
    EXPECT_EQ(reader->setKey(keyData("00010203")), -5);
    EXPECT_EQ(reader->setKey(nullptr), -5);
    EXPECT_EQ(reader->substream().get(), static_cast<YStream*>(source.get()));
    EXPECT_TRUE(yQuery<MSubstreamInfo>(reader.get()));
    reader->cancel();
    EXPECT_TRUE(reader->isCancelled());
    EXPECT_TRUE(source->isCancelled()) << "a wait on the source ends with the cancel";
}

// An output stream that hands every write to a pipe-like input stream read on another thread.
Y_STATICS(YPushingOutputStream);

// Joins writer and reader inside one process: each write of encrypted bytes goes straight into the
// pipe and reports success, so a failure in the test comes from the crypt streams or the pipe.
class YPushingOutputStream final
    : public YInherits<YOutputStream, YPushingOutputStream_statics::typeNameVal> {
public:
    explicit YPushingOutputStream(ytest::YPipeLikeInputStream* pipe) : m_pipe(pipe) {}
    YResult write(const void* bytes, uint64_t length) override {
        m_pipe->push(bytes, length);
        return 0;
    }

private:
    YSmartPtr<ytest::YPipeLikeInputStream> m_pipe;
};

TEST(YCryptInputStreamCrossThreadTest, ReaderWaitsForAWriterOnAnotherThread) {
    YSmartPtr<ytest::YPipeLikeInputStream> pipe(new ytest::YPipeLikeInputStream());
    YSmartPtr<YCryptOutputStream> writer = YCryptOutputStream::streamWithDestination(
        YSmartPtr<YPushingOutputStream>(new YPushingOutputStream(pipe)).get());
    ASSERT_EQ(writer->setKey(keyData()), 0);
    YSmartPtr<YCryptInputStream> reader = readerOver(pipe.get());
    reader->setTimeout(10.0);

    std::vector<Bytes> writes;
    // The lengths start at 0 and wrap below 5000: 977 for i = 1, 4885 for 5 and 862 for 6. Each
    // nonempty write is thus one record.
    for (uint32_t i = 0; i < 60; ++i)
        writes.push_back(ytest::patternBytes((i * 977) % 5000, i));
    const Bytes expected = ytest::concatenated(writes);
    // Captures by reference, so the writes, the writer and the pipe must stay alive until the
    // join.
    std::thread thread([&] {
        // Starts once the reader is blocked, so that every record arrives while it waits.
        pipe->waitUntilReaderWaits(1);
        for (const Bytes& payload : writes)
            EXPECT_EQ(writer->write(payload.data(), payload.size()), 0);
        pipe->setEnd();
    });
    Bytes payload(expected.size());
    uint64_t count = 0;
    const YResult result = reader->readFully(payload.data(), payload.size(), &count);
    // Joins before the assertion: a failed ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the whole process.
    thread.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(count, expected.size());
    EXPECT_TRUE(payload == expected);
    uint8_t more[16];
    EXPECT_EQ(reader->read(more, sizeof more, &count), -103);
}

}  // namespace
