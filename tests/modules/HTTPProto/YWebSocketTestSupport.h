#pragma once

// Shared pieces of the WebSocket frame stream tests: a scripted source that answers -102 at chosen
// offsets, a frame list framed by Python's websockets package, and a transcript of what the frame
// reader hands out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "tests/foundation/YPythonTestSupport.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace ywstest {

using namespace yhttptest;
using ypython::bytesOfHex;
using ypython::hexOf;

Y_STATICS(YWSTestScriptedStream);

// Hands out its bytes, answering -102 once when a read starts at one of the cut offsets (every
// offset when `everyByte` is set, one byte per read then), and -103 at the end. Records the
// furthest offset read.
class YWSTestScriptedStream final
    : public YInherits<YInputStream, YWSTestScriptedStream_statics::typeNameVal> {
public:
    YWSTestScriptedStream(std::string bytes, std::set<size_t> cuts, bool everyByte = false)
        : m_bytes(std::move(bytes)), m_cuts(std::move(cuts)), m_everyByte(everyByte) {}
    using YInputStream::waitForData;
    YResult waitForData(double) override { return 0; }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        if (m_position == m_bytes.size())
            return kYResultEndOfStream;
        if ((m_everyByte || m_cuts.count(m_position)) && m_blockedAt != m_position) {
            m_blockedAt = m_position;
            return kYResultWouldBlockRead;
        }
        uint64_t n = std::min<uint64_t>(maxLength, m_bytes.size() - m_position);
        if (m_everyByte)
            n = std::min<uint64_t>(n, 1);
        auto next = m_cuts.upper_bound(m_position);
        if (next != m_cuts.end())
            n = std::min<uint64_t>(n, *next - m_position);
        memcpy(destination, m_bytes.data() + m_position, n);
        m_position += n;
        if (outCount)
            *outCount = n;
        return 0;
    }
    size_t position() const { return m_position; }

private:
    std::string m_bytes;
    std::set<size_t> m_cuts;
    bool m_everyByte;
    size_t m_position = 0;
    size_t m_blockedAt = SIZE_MAX;
};

Y_STATICS(YWSTestRecordingStream);

// A destination with both writes that only records the bytes (the completions are never due in
// these tests: nothing drains).
class YWSTestRecordingStream final
    : public YInheritsImplements1<YOutputStream,
                                  MOutputStreamAsyncWrite,
                                  YWSTestRecordingStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        bytesOut.append(static_cast<const char*>(bytes), length);
        return writeResult;
    }
    YResult asyncWrite(YRunLoop*,
                       const void* bytes,
                       uint64_t length,
                       YOutputStreamWriteCompletion*) override {
        bytesOut.append(static_cast<const char*>(bytes), length);
        return 0;
    }
    void cancelAsyncWrite() override { cancelledAsync++; }
    std::string bytesOut;
    YResult writeResult = 0;
    int cancelledAsync = 0;
};

struct FrameSpec {
    int opcode;
    bool fin;
    std::string payload;
    bool mask;
};

inline std::string patternPayload(size_t length, int seed) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + (i >> 8)) & 0xff);
    return out;
}

// The frames one after the other, as they travel.
inline std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += p;
    return out;
}

// Frames the list with websockets' own serializer; empty on failure.
inline std::vector<std::string> pythonFrames(const std::vector<FrameSpec>& frames) {
    static const std::string kProgram = ytest::peerScript("websocket_frames.py");
    std::string input;
    for (const FrameSpec& f : frames)
        input += std::to_string(f.opcode) + " " + (f.fin ? "1" : "0") + " " + (f.mask ? "1" : "0") + " " +
                 hexOf(f.payload) + "\n";
    ProcessResult run = runPython(kProgram, input);
    std::vector<std::string> out;
    if (!run.ran || run.status != 0) {
        ADD_FAILURE() << "python framing failed: " << run.err;
        return out;
    }
    for (const std::string& line : splitLines(run.out))
        out.push_back(bytesOfHex(line));
    return out;
}

// Transcript of a frame reader's output: "B:<hex>" binary bytes, "T:<hex>" text bytes,
// "A" a control frame announced, "C:<hex>" control payload, "E<code>" the ending result. Adjacent
// B, T or C pieces are merged, since frame and read boundaries are not part of the contract.
class Transcript {
public:
    void add(char kind, const std::string& bytes) {
        if (kind != 'A' && !m_events.empty() && m_events.back().first == kind)
            m_events.back().second += bytes;
        else
            m_events.push_back({kind, bytes});
    }
    void end(YResult code) { m_end = code; }
    std::string text() const {
        std::string out;
        for (const auto& e : m_events) {
            out += e.first;
            if (e.first != 'A') {
                out += ':';
                out += hexOf(e.second);
            }
            out += '|';
        }
        out += 'E';
        out += std::to_string(m_end);
        return out;
    }

private:
    std::vector<std::pair<char, std::string>> m_events;
    YResult m_end = 0;
};

// What the reader must hand out for the frames, ending with the source's end (-103).
inline std::string expectedTranscript(const std::vector<FrameSpec>& frames,
                                      YResult end = kYResultEndOfStream) {
    Transcript t;
    int lastData = 0;
    for (const FrameSpec& f : frames) {
        int kind = f.opcode;
        if (kind == 0)
            kind = lastData;
        else if (kind == 1 || kind == 2)
            lastData = kind;
        if (kind == 2) {
            if (!f.payload.empty())
                t.add('B', f.payload);
        } else if (kind == 1) {
            t.add('T', f.payload);
        } else {
            if (f.opcode != 0)
                t.add('A', "");
            t.add('C', f.payload);
        }
    }
    t.end(end);
    return t.text();
}

// Reads the stream until a result other than 0, -102, -150, -151, with reads of `bufferSize`.
inline std::string readTranscript(YWebSocketInputStream* stream, uint64_t bufferSize) {
    Transcript t;
    std::vector<uint8_t> buffer(bufferSize);
    for (int rounds = 0; rounds < 50000000; ++rounds) {
        uint64_t count = 12345;
        YResult result = stream->read(buffer.data(), bufferSize, &count);
        std::string bytes(reinterpret_cast<const char*>(buffer.data()), count <= bufferSize ? count : 0);
        if (result == kYResultOK) {
            EXPECT_GT(count, 0u);
            t.add('B', bytes);
        } else if (result == kYResultWouldBlockRead) {
            EXPECT_EQ(count, 0u);
        } else if (result == kYResultWebSocketTextPayload) {
            t.add('T', bytes);
        } else if (result == kYResultWebSocketControlFrame) {
            // The announcement leaves the control frame's payload to come; a payload read of an
            // empty frame ends it.
            if (count == 0 && stream->frameState() == YWebSocketInputStream::kReadingControl)
                t.add('A', "");
            else
                t.add('C', bytes);
        } else {
            t.end(result);
            return t.text();
        }
    }
    ADD_FAILURE() << "frame reader made no progress";
    return t.text();
}

}  // namespace ywstest
