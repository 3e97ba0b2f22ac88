/*
 * Tests YWebSocketOutputStream by capturing the bytes it sends to a recording destination and
 * decoding them in several ways. Python's websockets parser and YWebSocketInputStream each read
 * back the same output, so an encoding mistake shared by the writer and reader here would still
 * show. Exact header bytes, gather writes and masking keys are compared directly with the captured
 * bytes. One test uses the destination's own results and cancellation instead, to see that they
 * pass through the framing layer.
 */
#include "modules/HTTPProto/YWebSocketOutputStream.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "tests/modules/HTTPProto/YWebSocketTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace ywstest;

// Parses the frames with websockets' own parser, which insists on the masking the side requires;
// one "opcode fin payload-hex" line per frame, or "error ..." on a protocol error.
std::vector<std::string> pythonParse(const std::string& bytes, bool masked) {
    // Static, so the script is looked up once for all calls.
    static const std::string kProgram = ytest::peerScript("websocket_frame_reader.py");
    ProcessResult run = runPython(kProgram, hexOf(bytes) + "\n", {masked ? "1" : "0"});
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // run the lines are returned anyway, and the caller's size check stops the test.
    EXPECT_TRUE(run.ran && run.status == 0) << run.err;
    return splitLines(run.out);
}

TEST(YWebSocketOutputStreamPeer, PythonParsesFramesOfBothSides) {
    for (bool mask : {false, true}) {
        SCOPED_TRACE(mask ? "client side, masked" : "server side, unmasked");
        YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
        YSmartPtr<YWebSocketOutputStream> stream =
            YWebSocketOutputStream::streamWithDestination(destination.get(), mask);
        std::vector<std::string> expected;
        int seed = 0;
        // The lengths sit on both sides of the 7-bit, 16-bit and 64-bit length forms. Each write
        // must become one final binary frame, hence the "2 1 " prefix even for length 0.
        for (size_t length : {0, 1, 125, 126, 65535, 65536, 70000}) {
            std::string payload = patternPayload(length, seed++);
            ASSERT_EQ(stream->write(payload.data(), payload.size()), kYResultOK);
            expected.push_back("2 1 " + hexOf(payload));
        }
        // From here on the opcode comes from the method called: text is 1, asyncWrite is 2 like
        // write, ping is 9, pong 10 and close 8. The null loop and callback are accepted, and the
        // frames are expected in bytesOut in call order once the calls have returned.
        ASSERT_EQ(stream->writeTextAsync(nullptr, "text", 4, nullptr), kYResultOK);
        expected.push_back("1 1 " + hexOf("text"));
        ASSERT_EQ(stream->asyncWrite(nullptr, "bin", 3, nullptr), kYResultOK);
        expected.push_back("2 1 " + hexOf("bin"));
        ASSERT_EQ(stream->writePingAsync(nullptr, nullptr), kYResultOK);
        expected.push_back("9 1 ");
        ASSERT_EQ(stream->writePongAsync(nullptr, nullptr), kYResultOK);
        expected.push_back("10 1 ");
        ASSERT_EQ(stream->writeCloseAsync(nullptr, nullptr), kYResultOK);
        expected.push_back("8 1 ");
        std::vector<std::string> parsed = pythonParse(destination->bytesOut, mask);
        ASSERT_EQ(parsed.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // Compares a short prefix first so that a failure prints something readable; the full
            // comparison below reports only true or false, as the hex of a 70000-byte payload
            // would flood the log.
            EXPECT_EQ(parsed[i].substr(0, 40), expected[i].substr(0, 40));
            EXPECT_TRUE(parsed[i] == expected[i]);
        }
        // And our reader reads them back, in reads smaller than the frames.
        YSmartPtr<YWSTestScriptedStream> source(
            new YWSTestScriptedStream(destination->bytesOut, {3, 100, 1000, 70000}));
        YSmartPtr<YWebSocketInputStream> reader = YWebSocketInputStream::streamWithSource(source.get());
        std::vector<FrameSpec> frames;
        // Starting the seeds at 0 again regenerates the payloads written above. The frames must be
        // listed in the same order as the writes, with ping, pong and close as 9, 10, 8.
        seed = 0;
        for (size_t length : {0, 1, 125, 126, 65535, 65536, 70000})
            frames.push_back({2, true, patternPayload(length, seed++), mask});
        frames.push_back({1, true, "text", mask});
        frames.push_back({2, true, "bin", mask});
        for (int opcode : {9, 10, 8})
            frames.push_back({opcode, true, "", mask});
        // Reads of 777 bytes split the large payloads, and the source's cuts at 3, 100, 1000 and
        // 70000 fall at unrelated places, so the reader has to keep its state across both.
        EXPECT_EQ(readTranscript(reader.get(), 777), expectedTranscript(frames));
    }
}

TEST(YWebSocketOutputStream, HeaderForms) {
    struct Row {
        const char* name;
        size_t length;
        bool mask;
        std::string header;  // without the masking key
    };
    // Masking sets the top bit of the second byte: length 0 becomes 0x80, and code 126 (0x7e)
    // becomes 0xfe. The key is random, so it is left out of the expected header and counted only
    // in the size check.
    const Row rows[] = {
        {"empty, server", 0, false, std::string("\x82\x00", 2)},
        {"empty, client", 0, true, std::string("\x82\x80", 2)},
        {"125 bytes in the 7-bit length", 125, false, std::string("\x82\x7d", 2)},
        {"126 bytes take code 126", 126, false, std::string("\x82\x7e\x00\x7e", 4)},
        {"65535 bytes still code 126", 65535, true, std::string("\x82\xfe\xff\xff", 4)},
        {"65536 bytes take code 127", 65536, false,
         std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
        YSmartPtr<YWebSocketOutputStream> stream =
            YWebSocketOutputStream::streamWithDestination(destination.get(), row.mask);
        std::string payload(row.length, 'z');
        ASSERT_EQ(stream->write(payload.data(), payload.size()), kYResultOK);
        EXPECT_EQ(hexOf(destination->bytesOut.substr(0, row.header.size())), hexOf(row.header));
        // Rules out stray or missing bytes: the masked 65535-byte row must come to 4 + 4 + 65535 =
        // 65543.
        EXPECT_EQ(destination->bytesOut.size(), row.header.size() + (row.mask ? 4 : 0) + row.length);
    }
}

// The pieces of a gather write travel in one frame, as one write of them together would.
TEST(YWebSocketOutputStream, GatherWriteIsOneFrame) {
    YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
    YSmartPtr<YWebSocketOutputStream> stream = YWebSocketOutputStream::streamWithDestination(destination.get(), false);
    const std::string payload(200, 'q');
    // The lengths add up to 3 + 0 + 200 = 203, or 0xcb, which is above 125 and so needs the 16-bit
    // form 7e 00 cb. No single piece would need that form for 3 bytes, so the header shows that
    // the total was taken first. A null piece of length 0 must be accepted and add nothing.
    const YWritePiece pieces[] = {{"\x00\x06\x05", 3}, {nullptr, 0}, {payload.data(), payload.size()}};
    ASSERT_EQ(stream->writeGather(pieces, 3), kYResultOK);
    EXPECT_EQ(destination->bytesOut, std::string("\x82\x7e\x00\xcb\x00\x06\x05", 7) + payload);
}

TEST(YWebSocketOutputStream, MaskingKeysAreFreshPerFrame) {
    YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
    YSmartPtr<YWebSocketOutputStream> stream =
        YWebSocketOutputStream::streamWithDestination(destination.get(), true);
    std::set<std::string> keys;
    for (int i = 0; i < 16; ++i) {
        // Clearing the capture puts each frame at offset 0. An empty masked frame is just 2 header
        // bytes and a 4-byte key, so the key is bytes 2 to 5.
        destination->bytesOut.clear();
        ASSERT_EQ(stream->write("", 0), kYResultOK);
        ASSERT_EQ(destination->bytesOut.size(), 6u);
        keys.insert(destination->bytesOut.substr(2, 4));
    }
    // Sixteen 32-bit keys from a cryptographic source: a repeat is a fault, not chance.
    EXPECT_EQ(keys.size(), 16u);
}

TEST(YWebSocketOutputStream, DestinationResultsPassThrough) {
    YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
    // The destination's failure must reach the caller unchanged, not be turned into a general
    // error of the framing layer.
    destination->writeResult = kYResultTimeout;
    YSmartPtr<YWebSocketOutputStream> stream =
        YWebSocketOutputStream::streamWithDestination(destination.get(), false);
    EXPECT_EQ(stream->write("abc", 3), kYResultTimeout);
    stream->cancelAsyncWrite();
    EXPECT_EQ(destination->cancelledAsync, 1);
    // Cancelling the wrapper has to cancel the destination too, while cancelAsyncWrite above is
    // forwarded as a separate call with its own counter.
    stream->cancel();
    EXPECT_TRUE(destination->isCancelled());
    EXPECT_TRUE(stream->isCancelled());

    // A destination without an asynchronous write.
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YDataOutputStream> plain = YDataOutputStream::outputStreamToData(data.get());
    YSmartPtr<YWebSocketOutputStream> overPlain =
        YWebSocketOutputStream::streamWithDestination(plain.get(), false);
    // The refused asynchronous write must leave no header behind: data holds only the later
    // synchronous frame, 82 03 followed by 61 62 63 for "abc".
    EXPECT_EQ(overPlain->asyncWrite(nullptr, "abc", 3, nullptr), kYResultNotImplemented);
    EXPECT_EQ(overPlain->write("abc", 3), kYResultOK);
    EXPECT_EQ(hexOf(std::string(static_cast<const char*>(data->bytes()), data->length())),
              "820361"
              "6263");
}

}  // namespace

// Masking keys are fetched from the random stream in batches: every frame still needs a key of its
// own, across batch boundaries too, and the key in each header must be the one its payload was
// masked with.
namespace {

using namespace ywstest;

TEST(YWebSocketOutputStreamKeyBatch, EveryFrameHasItsOwnKeyAcrossBatches) {
    YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
    YSmartPtr<YWebSocketOutputStream> stream =
        YWebSocketOutputStream::streamWithDestination(destination.get(), true);
    // Three full batches and five more frames, so the run crosses batch boundaries and ends inside
    // a batch that is only partly used. Deriving the count from kKeysPerFetch keeps that true if
    // the batch size changes.
    const uint32_t frames = 3 * YWebSocketOutputStream::kKeysPerFetch + 5;
    std::vector<FrameSpec> expected;
    std::set<std::string> keys;
    for (uint32_t i = 0; i < frames; ++i) {
        // Lengths around the eight-byte steps of the masking, so tails of every length occur.
        const std::string payload = patternPayload(i % 19, static_cast<int>(i));
        // Frames pile up in one capture, so the start of each is noted before its write. The
        // payloads have at most 18 bytes, which keeps the header at 2 bytes and the key at offset
        // 2; lengths above 125 would move it.
        const size_t at = destination->bytesOut.size();
        ASSERT_EQ(stream->write(payload.data(), payload.size()), kYResultOK);
        keys.insert(destination->bytesOut.substr(at + 2, 4));
        expected.push_back({2, true, payload, true});
    }
    // 32-bit keys from a cryptographic source: a repeat among a few hundred is a fault, not chance.
    EXPECT_EQ(keys.size(), frames);
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(destination->bytesOut, {}));
    YSmartPtr<YWebSocketInputStream> reader = YWebSocketInputStream::streamWithSource(source.get());
    // Unique keys alone do not show that they were used. The reader unmasks with the key found in
    // each header, so a payload masked with a neighbouring key of the batch would come out changed
    // here.
    EXPECT_EQ(readTranscript(reader.get(), 4096), expectedTranscript(expected));
}

}  // namespace
