/*
 * Checks the reading and writing loops of the stream base classes against doubles that decide what
 * a single attempt or wait answers. A test usually loads a script of reads and wait answers, makes
 * one call such as readFully, readToEnd or write, then compares the result code, the count and the
 * bytes with what the double recorded. The scripted doubles answer at once, so a time-out there is
 * a code and not elapsed time. The cross-thread tests use doubles that block on a condition, and
 * they count entered waits to order the two threads without sleeping. Results written by the
 * second thread are read only after the join.
 */
#include "foundation/YStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

using ytest::patternBytes;
using ytest::ReadStep;
using ytest::YGatedOutputStream;
using ytest::YPipeLikeInputStream;
using ytest::YScriptedInputStream;
using ytest::YTrickleOutputStream;

// Preset for a count before a call, so that a count left alone can be told from one set to 0. No
// test here expects 777 as a real count.
constexpr uint64_t kUntouched = 777;

// The script starts empty, which means "no data yet" and not the end: reads and unscripted waits
// answer would-block until a test adds steps.
YSmartPtr<YScriptedInputStream> newScripted() {
    return YSmartPtr<YScriptedInputStream>(new YScriptedInputStream());
}

// Copies the bytes out, so the vector can be compared with ==, and the result stays valid after
// the data object is gone.
std::vector<uint8_t> streamBytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

// Chunk sizes that cut a stream everywhere: every small size, sizes around the 2048-byte step of
// readToEnd and around the 4-byte header of the framing below, and one chunk for everything.
std::vector<size_t> chunkSizes() {
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 40; ++n)
        sizes.push_back(n);
    for (size_t n : {63, 64, 65, 100, 511, 1000, 2047, 2048, 2049, 4096, 100000})
        sizes.push_back(n);
    return sizes;
}

// ---- YInputStream: fields, type queries, readiness probe ----

TEST(YInputStreamTest, ConstructionDefaults) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    EXPECT_EQ(stream->timeout(), 60.0);
    EXPECT_FALSE(stream->isCancelled());
    EXPECT_EQ(stream->bytesRead(), 0u);
    EXPECT_EQ(stream->runLoopSource().get(), nullptr);
    EXPECT_EQ(stream->wakeUpListenerCount(), 0u);
}

// The first wait runs on the default of 60 seconds and the second on the stored 2.5. A wait
// doesn't consume the data step, so both find data there and differ only in the time-out they were
// handed.
TEST(YInputStreamTest, SetTimeoutIsWhatWaitForDataWithoutArgumentUses) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(1));
    (void)stream->waitForData();
    stream->setTimeout(2.5);
    (void)stream->waitForData();
    ASSERT_EQ(stream->m_waitTimeouts.size(), 2u);
    EXPECT_EQ(stream->m_waitTimeouts[0], 60.0);
    EXPECT_EQ(stream->m_waitTimeouts[1], 2.5);
    EXPECT_EQ(stream->timeout(), 2.5);
}

// Cancelling twice must leave the flag set. The last line passes a time-out of 0 on an empty
// script, which would otherwise answer would-block, so the cancelled code there can only come from
// the flag.
TEST(YInputStreamTest, CancelIsOneWayAndReachableThroughMCancellable) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    MCancellable* cancellable = yQuery<MCancellable>(stream.get());
    ASSERT_NE(cancellable, nullptr);
    cancellable->cancel();
    EXPECT_TRUE(stream->isCancelled());
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(stream->waitForData(0.0), kYResultCancelled);
}

// The casts on the right matter: an interface part may sit at another address than the object, and
// static_cast applies the same shift that the query has to find. A query for a type that the
// stream doesn't have must answer null, not a wrong pointer.
TEST(YInputStreamTest, TypeQueries) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    YScriptedInputStream* s = stream.get();
    EXPECT_STREQ(s->className(), "YScriptedInputStream");
    EXPECT_EQ(yQuery<YScriptedInputStream>(s), s);
    EXPECT_EQ(yQuery<YInputStream>(s), static_cast<YInputStream*>(s));
    EXPECT_EQ(yQuery<YStream>(s), static_cast<YStream*>(s));
    EXPECT_EQ(yQuery<YObject>(s), static_cast<YObject*>(s));
    EXPECT_EQ(yQuery<MCancellable>(s), static_cast<MCancellable*>(s));
    EXPECT_NE(s->queryClass(MObject::typeNameVal), nullptr);
    EXPECT_EQ(yQuery<MRunLoopSourcePoll>(s), static_cast<MRunLoopSourcePoll*>(s));
    // The cast goes by way of MRunLoopSourcePoll, so it names the MRunLoopSource part inside that
    // interface.
    EXPECT_EQ(yQuery<MRunLoopSource>(s), static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(s)));
    EXPECT_EQ(yQuery<MStreamSeeking>(s), nullptr);
    EXPECT_EQ(yQuery<YOutputStream>(s), nullptr);
    // Every interface part leads back to the one object.
    EXPECT_EQ(yQuery<MRunLoopSourcePoll>(s)->object(), static_cast<YObject*>(s));
    EXPECT_EQ(yQuery<MCancellable>(s)->object(), static_cast<YObject*>(s));
}

// In the mask, 1 asks for reading and 2 for writing. With bit 1 set, the answer of one wait is
// mapped to events: ready gives readable, would-block gives 0, the end gives end-of-stream, and a
// failure or a cancel gives error. Without bit 1 the answer is error, even when data is there.
TEST(YInputStreamTest, PollEventsMapsTheZeroWait) {
    struct Row {
        const char* name;
        std::function<void(YScriptedInputStream*)> setUp;
        int32_t mask;
        uint32_t expected;
    };
    const Row rows[] = {
        {"write interest: an input stream is never writable",
         [](YScriptedInputStream* s) { s->addData(patternBytes(1)); }, 2, kYRunLoopEventError},
        {"no interest bit at all", [](YScriptedInputStream*) {}, 0, kYRunLoopEventError},
        {"data there", [](YScriptedInputStream* s) { s->addData(patternBytes(1)); }, 1,
         kYRunLoopEventReadable},
        {"both bits asked, data there", [](YScriptedInputStream* s) { s->addData(patternBytes(1)); }, 3,
         kYRunLoopEventReadable},
        {"nothing yet", [](YScriptedInputStream*) {}, 1, 0},
        {"at the end", [](YScriptedInputStream* s) { s->addStep(ReadStep::kEnd); }, 1,
         kYRunLoopEventEndOfStream},
        {"wait fails", [](YScriptedInputStream* s) { s->addWaitAnswer(kYResultConnectionReset); }, 1,
         kYRunLoopEventError},
        {"cancelled", [](YScriptedInputStream* s) { s->cancel(); }, 1, kYRunLoopEventError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedInputStream> stream = newScripted();
        row.setUp(stream.get());
        MRunLoopSourcePoll* poll = stream.get();
        EXPECT_EQ(poll->pollEvents(row.mask), row.expected);
        // A poll must not block, so its one wait has a time-out of 0. Without read interest the
        // stream isn't asked at all.
        if (row.mask & 1) {
            ASSERT_EQ(stream->m_waitTimeouts.size(), 1u);
            EXPECT_EQ(stream->m_waitTimeouts[0], 0.0);
        } else {
            EXPECT_EQ(stream->m_waits, 0);
        }
        // A poll only looks: a read here would take bytes away from whoever reacts to the event.
        EXPECT_EQ(stream->m_reads, 0);
    }
}

// The double passes both calls to the base class because m_lends is false by default. The pointer
// and the length start with junk values, so the test sees that the refusal clears them and that a
// caller can't go on with stale ones.
TEST(YInputStreamTest, StreamsDoNotLendUnlessTheyChooseTo) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(5));
    const uint8_t* lent = reinterpret_cast<const uint8_t*>(1);
    uint64_t length = 9;
    EXPECT_EQ(stream->lendBytes(&lent, &length), kYResultNotImplemented);
    EXPECT_EQ(lent, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(stream->consumeLentBytes(0), kYResultNotImplemented);
    EXPECT_EQ(stream->m_reads, 0);
}

// ---- YInputStream::readFully ----

TEST(YInputStreamTest, ReadFullyOfZeroBytesReadsNothing) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(5));
    uint64_t count = kUntouched;
    // A null destination is fine when nothing is asked for. The count is still set to 0, and the
    // data that is ready stays unread.
    EXPECT_EQ(stream->readFully(nullptr, 0, &count), kYResultOK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->m_reads, 0);
    EXPECT_EQ(stream->m_waits, 0);
    EXPECT_EQ(stream->readFully(nullptr, 0, nullptr), kYResultOK);
}

// Each chunk comes after an empty read, and each third one is followed by a read that answers OK
// with 0 bytes. readFully has to carry on over both, and must take neither for the end or for a
// failure.
TEST(YInputStreamTest, ReadFullyAtEveryChunkSize) {
    const std::vector<uint8_t> bytes = patternBytes(5000);
    for (size_t chunk : chunkSizes()) {
        SCOPED_TRACE(chunk);
        YSmartPtr<YScriptedInputStream> stream = YScriptedInputStream::chunked(bytes, chunk);
        std::vector<uint8_t> out(bytes.size());
        uint64_t count = kUntouched;
        ASSERT_EQ(stream->readFully(out.data(), out.size(), &count), kYResultOK);
        EXPECT_EQ(count, bytes.size());
        EXPECT_EQ(out, bytes);
        // The waits between chunks use the stored time-out.
        for (double t : stream->m_waitTimeouts)
            EXPECT_EQ(t, 60.0);
        // The stream has nothing more: the next call ends at once with -103 and count 0.
        count = kUntouched;
        uint8_t extra[4];
        // At some sizes a zero-count read still stands before the end. With chunks of 2048, the
        // 5000 bytes make 2048 + 2048 + 904, and the third chunk is followed by such a read, which
        // must be passed over to reach the end.
        EXPECT_EQ(stream->readFully(extra, sizeof extra, &count), kYResultEndOfStream);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(stream->bytesRead(), 0u);  // the base counts nothing
    }
}

// A framing written against the contract only: records of a 4-byte big-endian length and the
// payload, read with readFully. Answers the records, and the code and count of the call that ended.
struct Decoded {
    std::vector<std::vector<uint8_t>> records;
    YResult endCode = kYResultOK;
    // Counts only the piece being read when the call ended, a header or a payload. A payload of 10
    // bytes cut after 7 gives 7, and an end right between two records gives 0.
    uint64_t endCount = 0;
};

// Loops until a readFully answers something other than OK, which is the one way out. Only whole
// records are kept: a payload that is cut off shows up in endCount alone.
Decoded decodeRecords(YInputStream* stream) {
    Decoded decoded;
    for (;;) {
        uint8_t header[4];
        uint64_t count = 0;
        YResult result = stream->readFully(header, sizeof header, &count);
        if (result != kYResultOK) {
            decoded.endCode = result;
            decoded.endCount = count;
            return decoded;
        }
        // The casts come before the shifts because a uint8_t is promoted to a signed int, where a
        // top byte of 128 or more shifted by 24 would reach the sign bit. The bytes 00 00 01 2C
        // give 256 + 44 = 300.
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                                (uint32_t(header[2]) << 8) | header[3];
        std::vector<uint8_t> payload(length);
        // For an empty record the length is 0 and the data pointer may be null. readFully answers
        // OK for that without a read, so the loop needs no special case.
        result = stream->readFully(payload.data(), length, &count);
        if (result != kYResultOK) {
            decoded.endCode = result;
            decoded.endCount = count;
            return decoded;
        }
        decoded.records.push_back(payload);
    }
}

std::vector<uint8_t> encodeRecords(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& record : records) {
        const uint32_t n = static_cast<uint32_t>(record.size());
        // Each cast to uint8_t keeps just the low byte of the shifted value, highest byte first:
        // 2049 becomes 00 00 08 01.
        bytes.insert(bytes.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// The payload sizes are picked for their edges: empty records, one as long as the header itself,
// and one just over 2048. Small chunks cut inside headers, and the largest one delivers the whole
// stream at once. A clean finish is an end with a count of 0, met where the next header would
// start.
TEST(YInputStreamTest, RecordFramingCutAtEveryChunkSize) {
    const std::vector<std::vector<uint8_t>> records = {
        patternBytes(1), {}, patternBytes(300), patternBytes(4), patternBytes(2049), {}, patternBytes(17),
    };
    const std::vector<uint8_t> bytes = encodeRecords(records);
    for (size_t chunk : chunkSizes()) {
        SCOPED_TRACE(chunk);
        YSmartPtr<YScriptedInputStream> stream = YScriptedInputStream::chunked(bytes, chunk);
        Decoded decoded = decodeRecords(stream.get());
        EXPECT_EQ(decoded.records, records);
        EXPECT_EQ(decoded.endCode, kYResultEndOfStream);
        EXPECT_EQ(decoded.endCount, 0u);
    }
}

// The whole stream is 4 + 10 + 4 + 20 = 38 bytes. Keeping 37 leaves one full record of 14 bytes, a
// full second header and 19 of the 20 payload bytes, hence 1 record and an end count of 19.
TEST(YInputStreamTest, RecordFramingTruncated) {
    const std::vector<uint8_t> whole = encodeRecords({patternBytes(10), patternBytes(20)});
    struct Row {
        const char* name;
        size_t keep;  // bytes of `whole` the peer sends before closing
        size_t records;
        uint64_t endCount;
    };
    const Row rows[] = {
        {"nothing at all", 0, 0, 0},
        {"truncated first header", 2, 0, 2},
        {"peer closes mid-message", 4 + 7, 0, 7},
        {"first record whole, second header truncated", 14 + 3, 1, 3},
        {"peer closes one byte before the end", whole.size() - 1, 1, 19},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected counts don't depend on the cut. 64 is more than the 38 bytes of the stream,
        // so at that size everything that is kept comes in one chunk.
        for (size_t chunk : {size_t(1), size_t(3), size_t(5), size_t(64)}) {
            SCOPED_TRACE(chunk);
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + row.keep);
            YSmartPtr<YScriptedInputStream> stream = YScriptedInputStream::chunked(bytes, chunk);
            Decoded decoded = decodeRecords(stream.get());
            EXPECT_EQ(decoded.records.size(), row.records);
            EXPECT_EQ(decoded.endCode, kYResultEndOfStream);
            EXPECT_EQ(decoded.endCount, row.endCount);
        }
    }
}

// The end is reported together with what was collected before it, so a caller can still use the
// first 10 bytes of the buffer.
TEST(YInputStreamTest, ReadFullyEndingAfterTenOfTwentyBytes) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(10));
    stream->addStep(ReadStep::kEnd);
    uint8_t out[20];
    uint64_t count = kUntouched;
    EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(0, std::memcmp(out, patternBytes(10).data(), 10));
}

// The last read brings 3 bytes along with the end code. They must land behind the first 6, at
// indexes 6 to 8, and count too: 6 + 3 = 9.
TEST(YInputStreamTest, ReadFullyAddsTheCountThatComesWithTheEnd) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(6));
    stream->addEndWithData({0xAA, 0xBB, 0xCC});
    uint8_t out[20];
    uint64_t count = kUntouched;
    EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(out[6], 0xAA);
    EXPECT_EQ(out[8], 0xCC);
}

TEST(YInputStreamTest, ReadFullyEndingExactlyWithTheLastBytesAnswersZero) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addEndWithData(patternBytes(8));
    uint8_t out[8];
    uint64_t count = kUntouched;
    EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 8u);
}

TEST(YInputStreamTest, ReadFullyWithTimeoutZeroAndNoDataTimesOut) {
    for (size_t before : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(before);
        YSmartPtr<YScriptedInputStream> stream = newScripted();
        stream->setTimeout(0.0);
        // An empty data step would be a read that answers OK with 0 bytes, which is another case
        // than a stream without data, so nothing is added for 0.
        if (before)
            stream->addData(patternBytes(before));
        uint8_t out[10];
        uint64_t count = kUntouched;
        // The double's wait answers would-block here. It is readFully that turns this into a
        // time-out once the deadline has passed, and it still reports the bytes it already has.
        EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultTimeout);
        EXPECT_EQ(count, before);
        ASSERT_GE(stream->m_waits, 1);
        for (double t : stream->m_waitTimeouts)
            EXPECT_EQ(t, 0.0);
    }
}

// The first read is empty, and the scripted wait answer leaves the second empty read in place. The
// deadline is 60 seconds away, so readFully must read again instead of giving up. That read is
// empty too, and the second wait finds the data.
TEST(YInputStreamTest, ReadFullyWaitWithoutDataBeforeTheDeadlineReadsAgain) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addStep(ReadStep::kWouldBlock);
    stream->addWaitAnswer(kYResultWouldBlockRead);  // a wait that ended without data, early
    stream->addStep(ReadStep::kWouldBlock);
    stream->addData(patternBytes(4));
    uint8_t out[4];
    uint64_t count = kUntouched;
    EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultOK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(stream->m_waits, 2);
}

// readFully reads before it waits, so 3 bytes are already in the buffer when the cancel comes.
// Even so the count is not written, unlike on a failure or a time-out.
TEST(YInputStreamTest, ReadFullyCancelledDuringTheWaitLeavesTheCountUntouched) {
    for (YResult waitAnswer : {kYResultCancelled, kYResultOK, kYResultWouldBlockRead}) {
        SCOPED_TRACE(waitAnswer);
        YSmartPtr<YScriptedInputStream> stream = newScripted();
        stream->addData(patternBytes(3));
        stream->addStep(ReadStep::kWouldBlock);
        // These 5 bytes would complete the 8 asked for. If readFully trusted a wait answer of OK
        // without looking at the flag, it would succeed here.
        stream->addData(patternBytes(5));
        stream->m_cancelOnWait = true;
        if (waitAnswer != kYResultCancelled)
            stream->addWaitAnswer(waitAnswer);  // whatever the wait says, the flag wins
        uint8_t out[8];
        uint64_t count = kUntouched;
        EXPECT_EQ(stream->readFully(out, sizeof out, &count), kYResultCancelled);
        EXPECT_EQ(count, kUntouched);
    }
}

// Codes from a read or from a wait come out unchanged, and the count tells how many bytes arrived
// before them.
TEST(YInputStreamTest, ReadFullyPassesOnFailures) {
    struct Row {
        const char* name;
        std::function<void(YScriptedInputStream*)> setUp;
        YResult expected;
        uint64_t count;
    };
    const Row rows[] = {
        {"read fails after some bytes; the failed step adds nothing",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(4));
             s->addFail(kYResultConnectionReset);
         },
         kYResultConnectionReset, 4},
        {"wait fails",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(2));
             // Without this empty read there would be data or a failure to read, but no reason to
             // wait. It is what makes readFully ask for the scripted answer after the first 2
             // bytes.
             s->addStep(ReadStep::kWouldBlock);
             s->addWaitAnswer(kYResultFail);
         },
         kYResultFail, 2},
        {"wait reports the end",
         [](YScriptedInputStream* s) {
             s->addStep(ReadStep::kWouldBlock);
             s->addWaitAnswer(kYResultEndOfStream);
         },
         kYResultEndOfStream, 0},
        {"wait reports a time-out code of its own",
         [](YScriptedInputStream* s) {
             s->addStep(ReadStep::kWouldBlock);
             s->addWaitAnswer(kYResultTimeout);
         },
         kYResultTimeout, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedInputStream> stream = newScripted();
        row.setUp(stream.get());
        uint8_t out[16];
        uint64_t count = kUntouched;
        EXPECT_EQ(stream->readFully(out, sizeof out, &count), row.expected);
        EXPECT_EQ(count, row.count);
    }
}

// ---- YInputStream::readToEnd ----

TEST(YInputStreamTest, ReadToEndReadsInStepsOf2048) {
    // readToEnd waits before each read, while readFully reads first and waits only when it must.
    // That is why the end can be seen by a wait, without a further read.
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    const std::vector<uint8_t> bytes = patternBytes(5000);
    stream->addData(bytes);
    stream->addStep(ReadStep::kEnd);
    YSmartPtr<YMutableData> data = stream->readToEnd();
    ASSERT_TRUE(data);
    EXPECT_EQ(streamBytesOf(data.get()), bytes);
    EXPECT_EQ(stream->m_reads, 3);  // 2048 + 2048 + 904; the wait then reports the end
}

TEST(YInputStreamTest, ReadToEndWhenOnlyTheReadReportsTheEnd) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    // Some transports call a stream at its end ready to read. The fourth read then finds the end,
    // after the three that brought data.
    stream->m_endWaitAnswer = kYResultOK;
    const std::vector<uint8_t> bytes = patternBytes(5000);
    stream->addData(bytes);
    stream->addStep(ReadStep::kEnd);
    YSmartPtr<YMutableData> data = stream->readToEnd();
    ASSERT_TRUE(data);
    EXPECT_EQ(streamBytesOf(data.get()), bytes);
    EXPECT_EQ(stream->m_reads, 4);
}

// A read of 0 bytes is not the end: with chunks of 1 the first such read comes after 3 bytes, and
// stopping there would lose the other 5997. Both ways of learning about the end must give the same
// data.
TEST(YInputStreamTest, ReadToEndAtEveryChunkSize) {
    const std::vector<uint8_t> bytes = patternBytes(6000);
    for (size_t chunk : chunkSizes()) {
        SCOPED_TRACE(chunk);
        for (YResult endWait : {kYResultEndOfStream, kYResultOK}) {
            YSmartPtr<YScriptedInputStream> stream = YScriptedInputStream::chunked(bytes, chunk);
            stream->m_endWaitAnswer = endWait;
            YSmartPtr<YMutableData> data = stream->readToEnd();
            ASSERT_TRUE(data);
            EXPECT_EQ(streamBytesOf(data.get()), bytes);
        }
    }
}

// The wait answers ready for this last step, so it is the read that brings both the end code and
// the 3 bytes. They have to be appended before the loop stops.
TEST(YInputStreamTest, ReadToEndKeepsTheBytesThatComeWithTheEnd) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addData(patternBytes(100));
    stream->addEndWithData({1, 2, 3});
    YSmartPtr<YMutableData> data = stream->readToEnd();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->length(), 103u);
    EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[102], 3);
}

// Empty data and null mean different things: null is kept for failures, so a stream that simply
// has no bytes must still answer an object.
TEST(YInputStreamTest, ReadToEndOfAnEmptyStreamIsEmptyData) {
    YSmartPtr<YScriptedInputStream> stream = newScripted();
    stream->addStep(ReadStep::kEnd);
    YSmartPtr<YMutableData> data = stream->readToEnd();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 0u);
}

// Bytes read before the failure are dropped and not handed out as if they were the whole stream.
// In the first row 3000 bytes were read, but without an end the answer is still null.
TEST(YInputStreamTest, ReadToEndFailuresAnswerNull) {
    struct Row {
        const char* name;
        std::function<void(YScriptedInputStream*)> setUp;
    };
    const Row rows[] = {
        {"the wait times out (no data and no end)",
         [](YScriptedInputStream* s) { s->addData(patternBytes(3000)); }},
        {"a read fails",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(3000));
             s->addFail(kYResultConnectionReset);
         }},
        {"a wait fails",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(10));
             // Lets the first 10 bytes through, so that the failure comes in the second wait, when
             // something has already been collected.
             s->addWaitAnswer(kYResultOK);
             s->addWaitAnswer(kYResultFail);
         }},
        {"a read after a ready wait would block",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(10));
             s->addWaitAnswer(kYResultOK);
             s->addWaitAnswer(kYResultOK);
             // An unscripted wait would drop this step, since a gap passes while it blocks. The
             // scripted OK leaves it in place, so the read after a ready wait comes back empty,
             // which readToEnd treats as a failure.
             s->addStep(ReadStep::kWouldBlock);
         }},
        {"cancelled",
         [](YScriptedInputStream* s) {
             s->addData(patternBytes(10));
             s->m_cancelOnWait = true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedInputStream> stream = newScripted();
        // Differs from the default of 60, so the check below shows that the waits use the stored
        // value.
        stream->setTimeout(0.25);
        row.setUp(stream.get());
        EXPECT_FALSE(stream->readToEnd());
        for (double t : stream->m_waitTimeouts)
            EXPECT_EQ(t, 0.25);
    }
}

// ---- YOutputStream ----

TEST(YOutputStreamTest, ConstructionDefaultsAndCancel) {
    YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(1));
    EXPECT_EQ(stream->timeout(), 60.0);
    EXPECT_EQ(stream->bytesWritten(), 0u);
    EXPECT_FALSE(stream->isCancelled());
    stream->setTimeout(4.0);
    EXPECT_EQ(stream->timeout(), 4.0);
    yQuery<MCancellable>(stream.get())->cancel();
    EXPECT_TRUE(stream->isCancelled());
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
}

// Unlike an input stream, an output stream is no run loop source, so that query must answer null.
TEST(YOutputStreamTest, TypeQueries) {
    YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(1));
    YTrickleOutputStream* s = stream.get();
    EXPECT_STREQ(s->className(), "YTrickleOutputStream");
    EXPECT_EQ(yQuery<YOutputStream>(s), static_cast<YOutputStream*>(s));
    EXPECT_EQ(yQuery<YStream>(s), static_cast<YStream*>(s));
    EXPECT_EQ(yQuery<YObject>(s), static_cast<YObject*>(s));
    EXPECT_EQ(yQuery<MCancellable>(s), static_cast<MCancellable*>(s));
    EXPECT_NE(s->queryClass(MObject::typeNameVal), nullptr);
    EXPECT_EQ(yQuery<YInputStream>(s), nullptr);
    EXPECT_EQ(yQuery<MRunLoopSource>(s), nullptr);
    EXPECT_EQ(yQuery<MStreamSeeking>(s), nullptr);
}

TEST(YOutputStreamTest, WriteLoopsUntilEveryByteIsTaken) {
    const std::vector<uint8_t> bytes = patternBytes(3000);
    for (uint64_t partSize : {1, 2, 3, 7, 64, 2999, 3000, 100000}) {
        SCOPED_TRACE(partSize);
        YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(partSize));
        ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kYResultOK);
        EXPECT_EQ(stream->m_taken, bytes);
        // The number of parts is the length divided by the part size, rounded up. For 7 it is 3006
        // / 7 = 429: 428 full parts take 2996 bytes and the last one takes 4.
        EXPECT_EQ(uint64_t(stream->m_parts), (bytes.size() + partSize - 1) / partSize);
        EXPECT_EQ(stream->m_waits, 0);
        EXPECT_EQ(stream->bytesWritten(), 0u);  // the base counts nothing
    }
}

// With parts of 1 byte, attempts 3, 6, 9 and so on are refused. The refused byte must be offered
// again after the wait: skipping it would leave a hole in the bytes taken, and sending it twice
// would repeat it.
TEST(YOutputStreamTest, WouldBlockBecomesAWaitNotAResult) {
    const std::vector<uint8_t> bytes = patternBytes(100);
    YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(1));
    stream->m_blockEvery = 3;
    stream->setTimeout(7.0);
    ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kYResultOK);
    EXPECT_EQ(stream->m_taken, bytes);
    EXPECT_GT(stream->m_waits, 0);
    for (double t : stream->m_waitTimeouts)
        EXPECT_EQ(t, 7.0);
}

// The double cuts the part that would pass the limit. With parts of 3, 166 parts take 498 bytes,
// the next takes 2, and the attempt after that fails. What was taken before the failure stays with
// the destination.
TEST(YOutputStreamTest, DestinationThatFailsPartWay) {
    const std::vector<uint8_t> bytes = patternBytes(1000);
    for (uint64_t partSize : {1, 3, 256}) {
        SCOPED_TRACE(partSize);
        YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(partSize));
        stream->m_failAfter = 500;
        EXPECT_EQ(stream->write(bytes.data(), bytes.size()), kYResultConnectionReset);
        EXPECT_EQ(stream->m_taken, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 500));
    }
}

// The first attempt takes 4 bytes and the second is refused, which leads to the scripted wait. A
// wait that still reports no room ends the write as a time-out, though the 60 seconds haven't
// passed. readFully would try again in that case.
TEST(YOutputStreamTest, WaitOutcomes) {
    struct Row {
        const char* name;
        YResult waitAnswer;
        YResult expected;
    };
    const Row rows[] = {
        {"the wait timed out", kYResultTimeout, kYResultTimeout},
        {"the wait still reports no room", kYResultWouldBlockWrite, kYResultTimeout},
        {"the wait failed", kYResultConnectionReset, kYResultConnectionReset},
        {"the wait was cancelled", kYResultCancelled, kYResultCancelled},
    };
    const std::vector<uint8_t> bytes = patternBytes(10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(4));
        stream->m_blockEvery = 2;
        stream->m_waitAnswers.push_back(row.waitAnswer);
        EXPECT_EQ(stream->write(bytes.data(), bytes.size()), row.expected);
        EXPECT_EQ(stream->m_taken.size(), 4u);  // the first part went through before the wait
    }
}

// The second write takes 4 bytes and then finds no room, yet it answers the same code as the
// first, which took none. write doesn't report how far it got, so only the destination can tell.
TEST(YOutputStreamTest, TimeoutZeroWithoutRoomAnswersTimeout) {
    YSmartPtr<YGatedOutputStream> stream(new YGatedOutputStream());
    stream->setTimeout(0.0);
    const std::vector<uint8_t> bytes = patternBytes(10);
    EXPECT_EQ(stream->write(bytes.data(), bytes.size()), kYResultTimeout);
    stream->giveRoom(4);
    EXPECT_EQ(stream->write(bytes.data(), bytes.size()), kYResultTimeout);
    EXPECT_EQ(stream->taken().size(), 4u);
}

// A write of 0 bytes is OK on a live stream but answers cancelled afterwards, so the flag counts
// even when there is nothing to send. None of these calls offers a part to the destination.
TEST(YOutputStreamTest, CancelledStreamOffersNothing) {
    YSmartPtr<YTrickleOutputStream> stream(new YTrickleOutputStream(1));
    EXPECT_EQ(stream->write(nullptr, 0), kYResultOK);
    stream->cancel();
    const std::vector<uint8_t> bytes = patternBytes(10);
    EXPECT_EQ(stream->write(bytes.data(), bytes.size()), kYResultCancelled);
    EXPECT_EQ(stream->write(nullptr, 0), kYResultCancelled);
    EXPECT_EQ(stream->m_parts, 0);
}

// ---- across threads ----

TEST(YStreamCrossThreadTest, CancelWakesABlockedReadFully) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    stream->push("abc", 3);
    YResult result = kYResultOK;
    uint64_t count = kUntouched;
    uint8_t out[10];
    std::thread reader([&] { result = stream->readFully(out, sizeof out, &count); });
    // readFully has read the 3 bytes by the time it enters its first wait, so the cancel comes
    // while 7 are still lacking. Entered waits are counted in total, so it doesn't matter which
    // thread gets here first.
    stream->waitUntilReaderWaits(1);
    stream->cancel();
    reader.join();
    EXPECT_EQ(result, kYResultCancelled);
    EXPECT_EQ(count, kUntouched);
}

TEST(YStreamCrossThreadTest, ReadFullyCollectsBytesPushedFromAnotherThread) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    const std::vector<uint8_t> bytes = patternBytes(1000);
    std::vector<uint8_t> out(bytes.size());
    YResult result = kYResultFail;
    uint64_t count = kUntouched;
    std::thread reader([&] { result = stream->readFully(out.data(), out.size(), &count); });
    // The 1000 bytes go out as 142 pushes of 7 and one of 6. The end is not set: readFully has to
    // return as soon as the buffer is full.
    for (size_t offset = 0; offset < bytes.size(); offset += 7)
        stream->push(bytes.data() + offset, std::min<size_t>(7, bytes.size() - offset));
    reader.join();
    EXPECT_EQ(result, kYResultOK);
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(out, bytes);
}

TEST(YStreamCrossThreadTest, ReadToEndUntilTheOtherThreadEndsTheStream) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    const std::vector<uint8_t> bytes = patternBytes(5000);
    YSmartPtr<YMutableData> data;
    std::thread reader([&] { data = stream->readToEnd(); });
    for (size_t offset = 0; offset < bytes.size(); offset += 999)
        stream->push(bytes.data() + offset, std::min<size_t>(999, bytes.size() - offset));
    // Must come after the last push. Without it readToEnd would wait for more until its time-out
    // and answer null. Bytes still in the buffer are read before the end is reported.
    stream->setEnd();
    reader.join();
    ASSERT_TRUE(data);
    EXPECT_EQ(streamBytesOf(data.get()), bytes);
}

TEST(YStreamCrossThreadTest, CancelWakesABlockedWriter) {
    YSmartPtr<YGatedOutputStream> stream(new YGatedOutputStream());
    const std::vector<uint8_t> bytes = patternBytes(100);
    YResult result = kYResultOK;
    std::thread writer([&] { result = stream->write(bytes.data(), bytes.size()); });
    stream->waitUntilWriterWaits(1);
    stream->giveRoom(10);
    // The second wait shows that the writer has taken the 10 bytes and is out of room again. A
    // cancel right after giveRoom could come before they were taken, and the check of the bytes
    // would then depend on timing.
    stream->waitUntilWriterWaits(2);
    stream->cancel();
    writer.join();
    EXPECT_EQ(result, kYResultCancelled);
    EXPECT_EQ(stream->taken(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
}

TEST(YStreamCrossThreadTest, WriterReturnsOnceTheLastByteFoundRoom) {
    YSmartPtr<YGatedOutputStream> stream(new YGatedOutputStream());
    const std::vector<uint8_t> bytes = patternBytes(100);
    YResult result = kYResultFail;
    std::thread writer([&] { result = stream->write(bytes.data(), bytes.size()); });
    // Room is given only once the writer waits for it, so each round moves exactly 10 bytes. Given
    // ahead, the writer could take 20 at once and enter fewer waits, and the test would hang
    // waiting for the tenth. After the tenth round all 100 bytes are through, and write must
    // return without another wait.
    for (int i = 1; i <= 10; ++i) {
        stream->waitUntilWriterWaits(i);
        stream->giveRoom(10);
    }
    writer.join();
    EXPECT_EQ(result, kYResultOK);
    EXPECT_EQ(stream->taken(), bytes);
}

}  // namespace
