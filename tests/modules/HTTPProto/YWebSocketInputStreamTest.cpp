/*
 * Tests YWebSocketInputStream as a frame decoder over byte sources whose read sizes the tests
 * control. The peer tests encode FrameSpec lists with Python, feed the joined bytes through a
 * scripted source, drain the stream with readTranscript and compare the string with
 * expectedTranscript, which depends on the frames and not on how the reads were cut. Hand-written
 * headers cover malformed and unusual forms, with the expected transcript spelled out per row. The
 * other tests check the result of single reads, the source position after a frame, and
 * callback-driven reading on a run loop.
 */
#include "modules/HTTPProto/YWebSocketInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YDataInputStream.h"
#include "foundation/YRunLoop.h"
#include "tests/modules/HTTPProto/YWebSocketTestSupport.h"
#include "tests/net/YSocketTestSupport.h"

namespace {

using namespace ywstest;

// Binary frames at every length-code boundary, masked and unmasked.
std::vector<FrameSpec> boundaryFrames() {
    std::vector<FrameSpec> frames;
    int seed = 0;
    // The mask loop is the inner one, so the unmasked frame of the k-th length sits at index 2k
    // and the masked one at 2k + 1. PythonFramesAtLengthBoundaries picks its header rows by these
    // indexes; swapping the loops or inserting a length shifts them.
    for (size_t length : {0, 125, 126, 65535, 65536})
        for (bool mask : {false, true})
            frames.push_back({2, true, patternPayload(length, seed++), mask});
    return frames;
}

// Fragmented text and binary messages with control frames between the fragments, short frames of
// every length form, and a close frame, small enough to cut at every byte.
std::vector<FrameSpec> mixedFrames() {
    // Order matters: a continuation (opcode 0) belongs to the data message before it, even across
    // control frames. So "tex", "t fr" and "ag" form "text frag" around a ping and a pong, and the
    // empty final continuation closes the binary message that the 10-byte fragment began.
    return {
        {2, true, "", false},
        {2, true, patternPayload(125, 1), true},
        {2, true, patternPayload(126, 2), false},
        {1, false, "tex", true},
        {9, true, "", true},  // a ping between fragments does not end the text message
        {0, false, "t fr", false},
        {10, true, "pong!", false},
        {0, true, "ag", true},
        {2, false, patternPayload(10, 3), true},
        {9, true, "ping", false},
        {0, true, "", false},
        {0, true, patternPayload(3, 4), true},  // continuation of a finished binary message
        {1, true, "", false},
        {8, true, std::string("\x03\xe8", 2) + "bye", true},
    };
}

TEST(YWebSocketInputStreamPeer, PythonFramesAtLengthBoundaries) {
    std::vector<FrameSpec> frames = boundaryFrames();
    std::vector<std::string> wire = pythonFrames(frames);
    // The rows below index wire directly, so a peer run that returned too few frames has to stop
    // the test here.
    ASSERT_EQ(wire.size(), frames.size());
    // The header forms the length codes select.
    struct Row {
        size_t index;
        std::string header;
    };
    // The even indexes select the unmasked frames, whose second byte is the bare length code. 125
    // fits in it as 0x7d, 126 becomes 0x7e plus two big-endian bytes, and 65536 becomes 0x7f plus
    // eight. The explicit string lengths are needed because a zero byte would otherwise end the
    // literal.
    const Row rows[] = {
        {0, std::string("\x82\x00", 2)},
        {2, std::string("\x82\x7d", 2)},
        {4, std::string("\x82\x7e\x00\x7e", 4)},
        {6, std::string("\x82\x7e\xff\xff", 4)},
        {8, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(hexOf(wire[row.index].substr(0, row.header.size())), hexOf(row.header));
    }
    const std::string expected = expectedTranscript(frames);
    const std::string bytes = joined(wire);
    struct Case {
        const char* name;
        bool everyByte;
        uint64_t buffer;
    };
    // One expected string serves all four cases, so neither the buffer size nor the source's
    // pacing may show in the transcript. With the 1000-byte buffer a 65536-byte payload takes many
    // reads; with everyByte set, even headers and masking keys arrive split.
    const Case cases[] = {
        {"whole, large buffer", false, 1 << 20},
        {"whole, buffer smaller than frames", false, 1000},
        {"one byte per read with -102 between", true, 4096},
        {"one byte per read, 3-byte buffer", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, {}, c.everyByte));
        YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());
        EXPECT_EQ(readTranscript(stream.get(), c.buffer), expected);
    }
}

TEST(YWebSocketInputStreamPeer, PythonFramesCutAtEveryByte) {
    std::vector<FrameSpec> frames = mixedFrames();
    std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    const std::string bytes = joined(wire);
    const std::string expected = expectedTranscript(frames);
    for (uint64_t buffer : {1, 5, 4096}) {
        // Both ends are included: cut 0 and cut bytes.size() fall before the first and after the
        // last byte, and the values between split each header, key and payload at each position.
        // ASSERT stops at the first bad cut, which the trace names, instead of reporting hundreds.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + " cut " + std::to_string(cut));
            YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, {cut}));
            YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());
            ASSERT_EQ(readTranscript(stream.get(), buffer), expected);
        }
    }
}

TEST(YWebSocketInputStream, AnnouncementAndEmptyFrameResults) {
    // ping (empty), empty binary frame, then "ab" in a binary frame.
    const std::string bytes = std::string("\x89\x00\x82\x00\x82\x02", 6) + "ab";
    YSmartPtr<YDataInputStream> source = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());
    char buffer[8];
    // A nonzero start value shows that read itself sets the count to 0 when it delivers no bytes.
    uint64_t count = 99;
    // A control frame takes two reads: the first only announces it, so that the caller can ask
    // frameInfo for the opcode, and the second delivers the payload. Both return the control-frame
    // result, even for this empty ping.
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultWebSocketControlFrame);
    EXPECT_EQ(count, 0u);
    int32_t opcode = -1;
    stream->frameInfo(&opcode, nullptr);
    EXPECT_EQ(opcode, 9);
    EXPECT_EQ(stream->waitForData(0.0), kYResultOK);  // the payload read needs no source bytes
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultWebSocketControlFrame);
    EXPECT_EQ(count, 0u);
    // An empty data frame gives no bytes but must not look like the end of the stream, so it reads
    // as "would block" and the caller simply reads again to get "ab".
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultWouldBlockRead);  // empty binary
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultOK);
    EXPECT_EQ(std::string(buffer, count), "ab");
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
}

TEST(YWebSocketInputStream, MalformedAndUnusualHeaders) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Writes the 64-bit length in network order, top byte first: 1 << 63 gives 0x80 followed by
    // seven zero bytes.
    auto be64 = [](uint64_t v) {
        std::string out;
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    const std::string x = hexOf("x");
    // In the expected strings "A" is a control frame's announcement, "B:" and "C:" precede payload
    // hex, and "E" gives the result that ended reading, -103 being the end of the source. The
    // continuation row has "C:" without "A", as it is not a control frame. In the masked row the
    // first key byte undoes the payload: 0x79 ^ 0x01 = 0x78, "x".
    const Row rows[] = {
        {"64-bit length with the high bit set", std::string("\x82\x7f", 2) + be64(1ull << 63), "E-1"},
        {"ping longer than 125 bytes", std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'), "E-1"},
        {"fragmented ping", std::string("\x09\x01", 2) + "x", "E-1"},
        {"fragmented close", std::string("\x08\x00", 2), "E-1"},
        {"close of 125 bytes is fine", std::string("\x88\x7d", 2) + std::string(125, 'c'),
         "A|C:" + hexOf(std::string(125, 'c')) + "|E-103"},
        {"length over the cap",
         std::string("\x82\x7f", 2) + be64(YWebSocketInputStream::kMaxPayloadLength + 1), "E-4"},
        {"length at the cap, source ends",
         std::string("\x82\x7f", 2) + be64(YWebSocketInputStream::kMaxPayloadLength), "E-103"},
        {"reserved bits ignored", std::string("\xf2\x01", 2) + "x", "B:" + x + "|E-103"},
        {"reserved opcode 3 reads as control", std::string("\x83\x01", 2) + "x", "A|C:" + x + "|E-103"},
        {"reserved opcode 11 reads as control", std::string("\x8b\x01", 2) + "x", "A|C:" + x + "|E-103"},
        {"continuation before any data frame", std::string("\x80\x01", 2) + "x", "C:" + x + "|E-103"},
        {"non-minimal 16-bit length accepted", std::string("\x82\x7e\x00\x01", 4) + "x", "B:" + x + "|E-103"},
        {"masked frame from a server unmasked", std::string("\x82\x81\x01\x02\x03\x04", 6) + "\x79",
         "B:" + x + "|E-103"},
        {"cut in the extended length", std::string("\x82\x7e\x00", 3), "E-103"},
        {"cut in the masking key", std::string("\x82\x81\x01\x02", 4), "E-103"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(row.bytes, {}, true));
        YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());
        std::string transcript = readTranscript(stream.get(), 64);
        EXPECT_EQ(transcript, row.expected);
        if (row.expected == "E-1" || row.expected == "E-4") {
            // A framing failure is final, and the reader never went past the bad header.
            char buffer[4];
            uint64_t count = 7;
            // The error must repeat on a later read rather than let the stream carry on with the
            // bytes after the bad header.
            EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), row.expected == "E-1" ? -1 : -4);
            EXPECT_EQ(count, 0u);
            // The longest header without a key is 2 + 8 = 10 bytes. The long ping shows the point:
            // its 126 payload bytes follow a 4-byte header and must stay unread.
            EXPECT_LE(source->position(), 10u);
        }
    }
}

TEST(YWebSocketInputStream, NeverReadsPastTheFrame) {
    // A masked 300-byte binary frame followed by the first byte of the next header.
    std::vector<FrameSpec> frames = {{2, true, patternPayload(300, 9), true}};
    std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), 1u);
    // The frame takes 2 + 2 + 4 + 300 = 308 bytes (header, 16-bit length, key, payload), so the
    // extra 0x82 is byte 309. The 64 KiB buffer leaves room to read it by mistake if the request
    // to the source were not limited to the frame.
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(wire[0] + "\x82", {}));
    YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());
    std::string got;
    std::vector<uint8_t> buffer(1 << 16);
    while (got.size() < 300) {
        uint64_t count = 0;
        ASSERT_EQ(stream->read(buffer.data(), buffer.size(), &count), kYResultOK);
        got.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    EXPECT_EQ(got, frames[0].payload);
    EXPECT_EQ(source->position(), wire[0].size());
    // bytesRead counts payload only; the 8 bytes of header and key are left out.
    EXPECT_EQ(stream->bytesRead(), 300u);
}

// Has to come before the class, whose base clause already names YWSTestFrameCollector_statics.
Y_STATICS(YWSTestFrameCollector);

// Appends one "result/opcode/bytes/final" record per callback and then asks for the next frame
// from inside the callback, so a single call in the test starts the whole chain. The stream and
// loop pointers are not owned and must outlive the reading.
class YWSTestFrameCollector final : public YInherits<YObject, YWSTestFrameCollector_statics::typeNameVal> {
public:
    void onFrame(YResult result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool final) {
        log += std::to_string(result) + "/" + std::to_string(opcode) + "/" +
               std::string(reinterpret_cast<const char*>(bytes), count) + "/" + (final ? "F" : "-") + " ";
        // The control-frame result is exempt from the negative results that end the chain, since
        // it announces a frame rather than a failure.
        done = result < 0 && result != kYResultWebSocketControlFrame;
        if (!done)
            stream->readFramesAsync(loop, ySelector(this, &YWSTestFrameCollector::onFrame).get());
    }
    std::string log;
    bool done = false;
    YWebSocketInputStream* stream = nullptr;
    YRunLoop* loop = nullptr;
};

// Frame-oriented reading on a run loop reports opcodes, continuation opcodes and the final flag.
TEST(YWebSocketInputStreamRunLoop, ReadFramesAsyncReportsFrames) {
    std::vector<FrameSpec> frames = {
        {1, false, "he", false}, {9, true, "", false}, {0, true, "llo", true}, {2, true, "bin", false}};
    std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    const std::string bytes = joined(wire);
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    YSmartPtr<YDataInputStream> source = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    YSmartPtr<YWebSocketInputStream> stream = YWebSocketInputStream::streamWithSource(source.get());

    YSmartPtr<YWSTestFrameCollector> collector(new YWSTestFrameCollector());
    collector->stream = stream.get();
    collector->loop = loop.get();
    stream->readFramesAsync(loop.get(), ySelector(collector.get(), &YWSTestFrameCollector::onFrame).get());
    EXPECT_TRUE(ytest::runUntil(loop.get(), [&] { return collector->done; }));
    // The ping appears twice, first as an announcement without the final flag and then as its
    // empty payload with it. The continuation "llo" is reported with opcode 1 of the message it
    // continues, not 0. The closing -103 record still carries the last frame's opcode, 2.
    EXPECT_EQ(collector->log, "0/1/he/- 0/9//- 0/9//F 0/1/llo/F 0/2/bin/F -103/2//F ");
    stream->stopReadingFrames();
}

}  // namespace
