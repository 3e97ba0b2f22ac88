#include "net/YCryptOutputStream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "net/YRandomStream.h"
#include "net/YRandomStreamApple.h"
#include "tests/net/YCryptStreamTestSupport.h"

namespace {

using ytest::Bytes;

YSmartPtr<YData> cryptOutputStreamKeyData(const char* hex) {
    const Bytes key = ytest::bytesOfHex(hex);
    return YData::dataWithBytes(key.data(), key.size());
}

Bytes cryptOutputStreamBytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

// A writer together with the buffer it writes into. Members are initialized in the order they are
// declared, so sent has to stay above stream, whose initializer uses it.
struct Writer {
    YSmartPtr<YMutableData> sent = YMutableData::data();
    YSmartPtr<YCryptOutputStream> stream =
        YCryptOutputStream::streamWithDestination(YDataOutputStream::outputStreamToData(sent).get());
};

// Decrypts what was sent with openssl and splits it into records after the random first block.
std::vector<Bytes> recordsOf(const Bytes& sent,
                             const char* keyHex = ytest::kRecordKeyHex,
                             bool firstBlock = true) {
    Bytes plain;
    EXPECT_TRUE(ytest::opensslCBC(false, sent, keyHex, &plain)) << "openssl did not run";
    // The decryption must keep every byte: filler is part of the records' layout and is not
    // stripped by openssl.
    EXPECT_EQ(plain.size(), sent.size());
    std::vector<Bytes> records;
    // Only the first chain of a stream starts with the random block; after a change of key the
    // records start at once, and the caller passes false.
    const size_t skip = firstBlock ? 16 : 0;
    // An expectation that failed above doesn't stop this function, and the range below would
    // otherwise start past the end.
    if (plain.size() < skip)
        return records;
    EXPECT_TRUE(ytest::parseRecords(Bytes(plain.begin() + skip, plain.end()), &records));
    return records;
}

TEST(YCryptOutputStreamTest, RecordsDecryptWithOpenSSL) {
    struct Row {
        const char* name;
        size_t length;
        size_t sentBytes;  // growth of the destination
    };
    // The rows share one writer, so their order counts: only the first pays 16 bytes for the
    // random block. 40000 bytes become 32766 + 2 = 32768 and 7234 + 2 = 7236, rounded up to 7248.
    const Row rows[] = {
        {"first write: random block and one block", 1, 32},
        {"14 bytes fit the first block", 14, 16},
        {"15 bytes take two blocks", 15, 32},
        {"16 bytes", 16, 32},
        {"30 bytes: exactly two blocks", 30, 32},
        {"31 bytes: three blocks", 31, 48},
        {"nothing writes nothing", 0, 0},
        {"40000 bytes: records of 32766 and 7234", 40000, 32768 + 7248},
        {"the largest record", 32766, 32768},
        {"after a long write", 100, 112},
    };
    Writer writer;
    ASSERT_EQ(writer.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    std::vector<Bytes> expected;
    uint32_t seed = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes payload = ytest::patternBytes(row.length, seed++);
        const uint64_t before = writer.sent->length();
        ASSERT_EQ(writer.stream->write(payload.data(), payload.size()), 0);
        EXPECT_EQ(writer.sent->length() - before, row.sentBytes);
        // Cuts the payload as the writer should: 32766 is 32768 less the two length bytes. An
        // empty payload adds no record.
        for (size_t offset = 0; offset < payload.size(); offset += 32766)
            expected.emplace_back(payload.begin() + offset,
                                  payload.begin() + std::min(payload.size(), offset + 32766));
    }
    EXPECT_EQ(writer.stream->bytesWritten(), 1 + 14 + 15 + 16 + 30 + 31 + 40000 + 32766 + 100u);
    EXPECT_EQ(recordsOf(cryptOutputStreamBytesOf(writer.sent)), expected);
}

// A gather write makes the records one write of its pieces together would, however the pieces
// cut the records and their blocks (records that span pieces, blocks cut by a piece's end, empty
// and one-byte pieces included).
TEST(YCryptOutputStreamTest, GatherWriteMakesTheRecordsOfOneWrite) {
    struct Row {
        const char* name;
        std::vector<size_t> cuts;  // piece boundaries, from 0 to the payload's length
    };
    std::vector<size_t> bytewise = {0};
    for (size_t at = 1; at <= 40; ++at)
        bytewise.push_back(at);
    bytewise.push_back(70000);
    std::vector<size_t> oddPieces = {0};
    // 4093 is 13 more than a multiple of 16, so each cut falls at another offset in its block than
    // the one before.
    for (size_t at = 13; at < 70000; at += 4093)
        oddPieces.push_back(at);
    oddPieces.push_back(70000);
    // The doubled 3 makes an empty piece, and 32770 lies 4 bytes into the second record. In the
    // fifth row 32760 lies 10 bytes into the first record's last block, which starts at payload
    // byte 32750.
    const Row rows[] = {
        {"pieces across records", {0, 3, 3, 32770, 65532, 70000}},
        {"one-byte pieces through the first blocks", bytewise},
        {"pieces that cut blocks everywhere", oddPieces},
        {"a piece ends where a record does", {0, 32766, 65532, 70000}},
        {"a piece ends inside a record's last block", {0, 32760, 70000}},
        {"one piece", {0, 70000}},
    };
    const Bytes payload = ytest::patternBytes(70000, 7);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<YWritePiece> pieces;
        // A list of n boundaries gives n - 1 pieces. They only point into payload, which therefore
        // has to outlive the gather write.
        for (size_t i = 0; i + 1 < row.cuts.size(); ++i)
            pieces.push_back({payload.data() + row.cuts[i], row.cuts[i + 1] - row.cuts[i]});
        Writer gather;
        Writer single;
        ASSERT_EQ(gather.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
        ASSERT_EQ(single.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
        ASSERT_EQ(gather.stream->writeGather(pieces.data(), pieces.size()), 0);
        ASSERT_EQ(single.stream->write(payload.data(), payload.size()), 0);
        EXPECT_EQ(gather.sent->length(), single.sent->length());
        EXPECT_EQ(gather.stream->bytesWritten(), payload.size());
        // Records are compared, not ciphertext: each stream draws its own random block and filler,
        // so the sent bytes differ even when the records agree.
        const std::vector<Bytes> records = recordsOf(cryptOutputStreamBytesOf(gather.sent));
        EXPECT_EQ(records, recordsOf(cryptOutputStreamBytesOf(single.sent)));
        EXPECT_EQ(records.size(), 3u);
        EXPECT_EQ(ytest::concatenated(records), payload);
    }
}

// Keeps the size of every write it is handed.
Y_STATICS(YCountingOutput);

// Accepts everything and also joins the bytes in sent, so a test can check the grouping into
// writes and still decrypt the whole chain.
class YCountingOutput final : public YInherits<YOutputStream, YCountingOutput_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        sent.insert(sent.end(), p, p + length);
        writes.push_back(length);
        return kYResultOK;
    }
    Bytes sent;
    std::vector<uint64_t> writes;
};

// Random bytes that run out after `left` reads.
Y_STATICS(YRunningOutRandom);

// Counts read calls, not bytes. Reads that are still allowed are passed to a real random stream.
class YRunningOutRandom final : public YInherits<YRandomStream, YRunningOutRandom_statics::typeNameVal> {
public:
    explicit YRunningOutRandom(int left) : m_left(left) {}
    YResult waitForData(double) override { return kYResultOK; }
    YResult read(void* destination, uint64_t length, uint64_t* outCount) override {
        // Compares before it decrements: with 2 left, two reads succeed and the third fails; with
        // 0 the first one fails.
        if (m_left-- <= 0)
            return kYResultFail;
        return m_source->read(destination, length, outCount);
    }

private:
    int m_left;
    YSmartPtr<YRandomStream> m_source = YRandomStream::randomStream();
};

// The records of one write reach the destination four at a time; when the random bytes run out
// part-way, the records already encrypted are still sent, so the peer's chain stays in step.
TEST(YCryptOutputStreamTest, RecordsOfOneWriteGoOutTogetherAndStayInStepOnFailure) {
    YSmartPtr<YCountingOutput> destination(new YCountingOutput);
    YSmartPtr<YCryptOutputStream> stream = YCryptOutputStream::streamWithDestination(destination.get());
    ASSERT_EQ(stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    // Five full records and one of a single byte, which takes 2 + 1 bytes plus 13 of filler.
    const Bytes payload = ytest::patternBytes(5 * 32766 + 1, 9);
    ASSERT_EQ(stream->write(payload.data(), payload.size()), 0);
    EXPECT_EQ(destination->writes, (std::vector<uint64_t>{16 + 4 * 32768, 32768 + 16}));
    EXPECT_EQ(stream->bytesWritten(), payload.size());
    std::vector<Bytes> expected;
    for (size_t offset = 0; offset < payload.size(); offset += 32766)
        expected.emplace_back(payload.begin() + offset, payload.begin() + std::min(payload.size(), offset + 32766));
    EXPECT_EQ(recordsOf(destination->sent), expected);

    // Whole records need no filler; the last one of a byte does, and the random bytes are gone.
    stream->setRandomStream(new YRunningOutRandom(0));
    // The one-byte record fails for lack of filler, but the five before it have been encrypted and
    // moved the chain on, so they have to be sent: two more writes, and 5 * 32766 more bytes
    // counted.
    EXPECT_EQ(stream->write(payload.data(), payload.size()), -1);
    EXPECT_EQ(destination->writes, (std::vector<uint64_t>{16 + 4 * 32768, 32768 + 16, 4 * 32768, 32768}));
    EXPECT_EQ(stream->bytesWritten(), payload.size() + 5 * 32766);
    stream->setRandomStream(YRandomStream::randomStream());
    ASSERT_EQ(stream->write("after", 5), 0);
    // Stops before the one-byte record that was not sent: offset 131064 still passes, as 163830 is
    // below 163831, and the next offset, 163830, doesn't.
    for (size_t offset = 0; offset + 32766 < payload.size(); offset += 32766)
        expected.emplace_back(payload.begin() + offset, payload.begin() + offset + 32766);
    expected.push_back(Bytes{'a', 'f', 't', 'e', 'r'});
    EXPECT_EQ(recordsOf(destination->sent), expected);
}

// The records of one write reach the destination in writes of up to 128 KiB of payload: a relay's
// full read of 131072 bytes (four whole records and one of 8 bytes) in one write.
TEST(YCryptOutputStreamTest, WritesOfUpTo128KiBOfRecordsGoOutInOne) {
    struct Row {
        const char* name;
        size_t length;
        std::vector<uint64_t> writes;  // after the first write, which carries the random block
    };
    // The limit counts payload. 131072 bytes are four records of 32766 and 8 bytes, so all five go
    // out together; 131073 bytes exceed the limit, so the last 9 are sent alone. 262144 bytes end
    // in a record of 16, and 16 + 2 round up to 32.
    const Row rows[] = {
        {"a multichannel packet of 64 KiB and its header", 65536 + 5, {2 * 32768 + 16}},
        {"131072 bytes", 131072, {4 * 32768 + 16}},
        {"one byte more", 131073, {4 * 32768, 16}},
        {"256 KiB", 262144, {4 * 32768, 4 * 32768, 32}},
    };
    YSmartPtr<YCountingOutput> destination(new YCountingOutput);
    YSmartPtr<YCryptOutputStream> stream = YCryptOutputStream::streamWithDestination(destination.get());
    ASSERT_EQ(stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    ASSERT_EQ(stream->write("x", 1), 0);
    std::vector<Bytes> expected = {Bytes{'x'}};
    uint32_t seed = 30;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes payload = ytest::patternBytes(row.length, seed++);
        // Clears the sizes only; sent keeps the whole chain, which the final decryption needs.
        destination->writes.clear();
        ASSERT_EQ(stream->write(payload.data(), payload.size()), 0);
        EXPECT_EQ(destination->writes, row.writes);
        for (size_t offset = 0; offset < payload.size(); offset += 32766)
            expected.emplace_back(payload.begin() + offset,
                                  payload.begin() + std::min(payload.size(), offset + 32766));
    }
    EXPECT_EQ(recordsOf(destination->sent), expected);
}

// Random bytes that come a few at a time, kept in the order handed out.
Y_STATICS(YTricklingRandom);

// Short reads are normal for this source: it gives at most 7 bytes a call, so a caller that needs
// more has to ask again.
class YTricklingRandom final : public YInherits<YRandomStream, YTricklingRandom_statics::typeNameVal> {
public:
    YResult waitForData(double) override { return kYResultOK; }
    YResult read(void* destination, uint64_t length, uint64_t* outCount) override {
        const uint64_t n = std::min<uint64_t>(length, 7);
        const YResult result = m_source->read(destination, n, outCount);
        const uint8_t* p = static_cast<const uint8_t*>(destination);
        // Notes only what a successful read reported, so delivered is the exact sequence the
        // writer received.
        if (result == kYResultOK)
            delivered.insert(delivered.end(), p, p + *outCount);
        return result;
    }
    Bytes delivered;

private:
    YSmartPtr<YRandomStream> m_source = YRandomStream::randomStream();
};

// The random first block and the fillers use each byte the random stream delivered once, in its
// order, also when the bytes read ahead run out between records and within one.
TEST(YCryptOutputStreamTest, RandomBytesAreUsedOnceInTheirOrder) {
    YSmartPtr<YTricklingRandom> random(new YTricklingRandom);
    Writer writer;
    writer.stream->setRandomStream(random.get());
    ASSERT_EQ(writer.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    // 1-byte records take 13 filler bytes, 17-byte ones 13 and 13: several read-aheads' worth.
    std::vector<Bytes> records;
    for (size_t i = 0; i < 300; ++i) {
        records.push_back(ytest::patternBytes(i % 2 ? 1 : 17, static_cast<uint32_t>(i)));
        ASSERT_EQ(writer.stream->write(records.back().data(), records.back().size()), 0);
    }
    Bytes plain;
    ASSERT_TRUE(
        ytest::opensslCBC(false, cryptOutputStreamBytesOf(writer.sent), ytest::kRecordKeyHex, &plain));
    // The first block, then each record's fillers, in order.
    Bytes used(plain.begin(), plain.begin() + 16);
    size_t at = 16;
    for (const Bytes& record : records) {
        const size_t blocks = (record.size() + 2 + 15) / 16;
        ASSERT_LE(at + blocks * 16, plain.size());
        if (record.size() < 14) {
            used.insert(used.end(), plain.begin() + at + 2 + record.size(), plain.begin() + at + 16);
        } else {
            // The first block holds 14 payload bytes beside the length; the rest runs on in blocks
            // of 16. For 17 bytes the tail is 3, so the filler is the last block's bytes 3 to 15.
            const size_t tail = (record.size() - 14) % 16;
            const size_t last = at + (blocks - 1) * 16;
            used.insert(used.end(), plain.begin() + last + tail, plain.begin() + last + 16);
        }
        at += blocks * 16;
    }
    EXPECT_EQ(recordsOf(cryptOutputStreamBytesOf(writer.sent)), records);
    // The writer reads ahead, so more bytes may have been delivered than used; fewer would send
    // the comparison past the end of delivered.
    ASSERT_GE(random->delivered.size(), used.size());
    EXPECT_TRUE(std::equal(used.begin(), used.end(), random->delivered.begin()))
        << "a byte was used twice or left out";
}

TEST(YCryptOutputStreamTest, FillersAndFirstBlockAreRandom) {
    // Two streams under the same key writing the same record differ from the first block on.
    Writer a;
    Writer b;
    ASSERT_EQ(a.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    ASSERT_EQ(b.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    ASSERT_EQ(a.stream->write("x", 1), 0);
    ASSERT_EQ(b.stream->write("x", 1), 0);
    EXPECT_NE(cryptOutputStreamBytesOf(a.sent), cryptOutputStreamBytesOf(b.sent));
    EXPECT_EQ(recordsOf(cryptOutputStreamBytesOf(a.sent)), recordsOf(cryptOutputStreamBytesOf(b.sent)));
}

TEST(YCryptOutputStreamTest, WithoutRandomBytesTheWriteFailsAndTheChainStaysInStep) {
    Writer writer;
    ASSERT_EQ(writer.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    // Neither path exists, so this stream has nothing to read random bytes from; a null stream is
    // tried next and must fail the same way.
    writer.stream->setRandomStream(new YRandomStreamApple("/nonexistent/urandom", "/nonexistent/random"));
    EXPECT_EQ(writer.stream->write("hello", 5), -1);
    writer.stream->setRandomStream(nullptr);
    EXPECT_EQ(writer.stream->write("hello", 5), -1);
    EXPECT_EQ(writer.sent->length(), 0u) << "nothing without randomness reaches the peer";

    writer.stream->setRandomStream(YRandomStream::randomStream());
    // The failed writes must not count as the first one: the random block is still owed, and
    // recordsOf skips 16 bytes to find the single record.
    ASSERT_EQ(writer.stream->write("hello", 5), 0);
    EXPECT_EQ(recordsOf(cryptOutputStreamBytesOf(writer.sent)),
              (std::vector<Bytes>{Bytes{'h', 'e', 'l', 'l', 'o'}}));
}

TEST(YCryptOutputStreamTest, KeysAndCancel) {
    Writer writer;
    EXPECT_EQ(writer.stream->write("a", 1), -1) << "no key yet";
    EXPECT_EQ(writer.stream->setKey(cryptOutputStreamKeyData("0001020304")), -5);
    EXPECT_EQ(writer.stream->setKey(nullptr), -5);

    // A new key starts a new chain from the zero IV, without a new random block.
    ASSERT_EQ(writer.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    ASSERT_EQ(writer.stream->write("first", 5), 0);
    const uint64_t firstPart = writer.sent->length();
    ASSERT_EQ(firstPart, 32u);
    const char* secondKey = "ffeeddccbbaa99887766554433221100";
    ASSERT_EQ(writer.stream->setKey(cryptOutputStreamKeyData(secondKey)), 0);
    ASSERT_EQ(writer.stream->write("second", 6), 0);
    const Bytes sent = cryptOutputStreamBytesOf(writer.sent);
    // Each part is decrypted from its own start with its own key, as the second key's chain takes
    // nothing over from the first.
    EXPECT_EQ(recordsOf(Bytes(sent.begin(), sent.begin() + firstPart)),
              (std::vector<Bytes>{Bytes{'f', 'i', 'r', 's', 't'}}));
    EXPECT_EQ(recordsOf(Bytes(sent.begin() + firstPart, sent.end()), secondKey, false),
              (std::vector<Bytes>{Bytes{'s', 'e', 'c', 'o', 'n', 'd'}}));

    writer.stream->cancel();
    EXPECT_TRUE(writer.stream->isCancelled());
    YSmartPtr<YStream> destination = writer.stream->substream();
    ASSERT_TRUE(destination);
    EXPECT_TRUE(yQuery<YOutputStream>(destination.get())->isCancelled()) << "cancel reaches the destination";
    EXPECT_EQ(writer.stream->write("a", 1), -3);
}

// An output stream with an asynchronous write that keeps every handed-over buffer; the completion
// is not performed (no run loop runs here).
Y_STATICS(YRecordingAsyncOutput);

// Its plain write fails, so a stream that fell back to it instead of asyncWrite would be noticed.
class YRecordingAsyncOutput final : public YInheritsImplements1<YOutputStream,
                                                                MOutputStreamAsyncWrite,
                                                                YRecordingAsyncOutput_statics::typeNameVal> {
public:
    YResult write(const void*, uint64_t) override { return -1; }
    // Keeps the buffer before giving the answer, so a refused record is counted in m_writes too.
    YResult asyncWrite(YRunLoop*,
                       const void* bytes,
                       uint64_t length,
                       YOutputStreamWriteCompletion*) override {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_writes.emplace_back(p, p + length);
        return m_answer;
    }
    void cancelAsyncWrite() override { ++m_cancels; }

    std::vector<Bytes> m_writes;
    YResult m_answer = 0;
    int m_cancels = 0;
};

TEST(YCryptOutputStreamTest, AsyncWriteHandsEachRecordToTheDestination) {
    YSmartPtr<YRecordingAsyncOutput> destination(new YRecordingAsyncOutput());
    YSmartPtr<YCryptOutputStream> stream = YCryptOutputStream::streamWithDestination(destination.get());
    ASSERT_EQ(stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    const Bytes payload = ytest::patternBytes(40000, 5);
    ASSERT_EQ(stream->asyncWrite(nullptr, payload.data(), payload.size(), nullptr), 0);
    ASSERT_EQ(destination->m_writes.size(), 2u);
    // The random block travels with the first record. Unlike in write, the records go out one by
    // one here.
    EXPECT_EQ(destination->m_writes[0].size(), 16 + 32768u);
    EXPECT_EQ(destination->m_writes[1].size(), 7248u);
    EXPECT_EQ(recordsOf(ytest::concatenated(destination->m_writes)),
              (std::vector<Bytes>{Bytes(payload.begin(), payload.begin() + 32766),
                                  Bytes(payload.begin() + 32766, payload.end())}));
    stream->cancelAsyncWrite();
    EXPECT_EQ(destination->m_cancels, 1);

    // The first record is kept and refused, and the second must not be offered: 2 + 1 writes.
    destination->m_answer = -109;
    EXPECT_EQ(stream->asyncWrite(nullptr, payload.data(), payload.size(), nullptr), -109);
    EXPECT_EQ(destination->m_writes.size(), 3u) << "stops at the first failure";

    // A destination without an asynchronous write.
    Writer plain;
    ASSERT_EQ(plain.stream->setKey(cryptOutputStreamKeyData(ytest::kRecordKeyHex)), 0);
    // The data stream behind Writer has no asynchronous write, and the answer is -7 rather than a
    // synchronous write in its place.
    EXPECT_EQ(plain.stream->asyncWrite(nullptr, "a", 1, nullptr), -7);
}

}  // namespace
