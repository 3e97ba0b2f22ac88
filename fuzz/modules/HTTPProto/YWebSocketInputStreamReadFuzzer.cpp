// Reads the input as WebSocket frames twice: from a memory stream in large reads, and from a source
// that hands out 1 to 7 bytes per read with "would block" answers in between, read into small
// buffers (both a little larger for long inputs). Both must hand out the same payloads,
// announcements and ending, and stop at the same place in the source. The binary payload is then
// framed again by the frame writer (masked or not) and must read back unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "fuzz/YFuzzCheck.h"
#include "fuzz/YFuzzKeptData.h"
#include "fuzz/YFuzzTrickleInputStream.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"

namespace {

constexpr size_t kMaxReads = 256;

// What a reader handed out, as runs of one kind: binary payload ('B'), text payload ('T'),
// control payload ('C') and control-frame announcements ('A', no bytes). Where the reads cut a run
// is not part of the contract, so the pieces of one kind in a row make one run; announcements
// never merge. The storage is kept from input to input (clear keeps the capacity).
struct Output {
    struct Run {
        char tag;
        uint64_t length;
        bool operator==(const Run&) const = default;
    };
    std::string binary;   // binary payload bytes
    std::string payload;  // text and control payload bytes, run after run
    std::vector<Run> runs;
    YResult end = 0;

    void clear() {
        binary.clear();
        payload.clear();
        runs.clear();
        end = 0;
    }
    void add(char tag, const uint8_t* bytes, uint64_t count) {
        if (tag == 'B')
            binary.append(reinterpret_cast<const char*>(bytes), count);
        else
            payload.append(reinterpret_cast<const char*>(bytes), count);
        if (tag != 'A' && !runs.empty() && runs.back().tag == tag)
            runs.back().length += count;
        else
            runs.push_back({tag, count});
    }
    bool sameAs(const Output& other) const {
        return binary == other.binary && payload == other.payload && runs == other.runs && end == other.end;
    }
};

void drain(YWebSocketInputStream* stream, uint64_t bufferSize, Output* out) {
    out->clear();
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        uint64_t count = 0;
        YResult result = stream->read(buffer, bufferSize, &count);
        yFuzzCheck(count <= bufferSize);
        if (result == kYResultWouldBlockRead) {
            yFuzzCheck(count == 0);
            continue;
        }
        if (result == kYResultOK) {
            yFuzzCheck(count > 0);
            out->add('B', buffer, count);
        } else if (result == kYResultWebSocketTextPayload) {
            if (count > 0)
                out->add('T', buffer, count);
        } else if (result == kYResultWebSocketControlFrame) {
            if (count == 0 && stream->frameState() == YWebSocketInputStream::kReadingControl)
                out->add('A', nullptr, 0);
            else if (count > 0)
                out->add('C', buffer, count);
        } else {
            out->end = result;
            return;
        }
    }
    yFuzzCheck(false);  // no progress
}

// A frame writer into the data, kept for the process.
YWebSocketOutputStream* keptWriter(YMutableData* data, bool mask) {
    YSmartPtr<YDataOutputStream> sink = YDataOutputStream::outputStreamToData(data);
    return YWebSocketOutputStream::streamWithDestination(sink.get(), mask).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    if (!data)
        data = &kEmpty;
    static Output outA, outB, outC;
    YSmartPtr<YDataInputStream> whole = YDataInputStream::inputStreamWithBytes(data, size);
    YSmartPtr<YWebSocketInputStream> a = YWebSocketInputStream::streamWithSource(whole.get());
    drain(a.get(), 4096, &outA);

    // Pieces and reads of a few bytes for short inputs; for long ones at most about kMaxReads of
    // each, so that a run stays fast whatever the input's length.
    const size_t least = size / kMaxReads;
    YSmartPtr<YFuzzTrickleInputStream> trickle(new YFuzzTrickleInputStream(data, size, least));
    YSmartPtr<YWebSocketInputStream> b = YWebSocketInputStream::streamWithSource(trickle.get());
    const uint64_t small = 1 + size % 13;
    drain(b.get(), small > least ? small : (least < 4096 ? least : 4096), &outB);

    yFuzzCheck(outA.sameAs(outB));
    yFuzzCheck(whole->position() == trickle->position());
    yFuzzCheck(outA.end == kYResultEndOfStream || outA.end == kYResultFail || outA.end == kYResultOverflow);

    // Frame the binary payload again and read it back. The frames of every input go into one
    // buffer that keeps its room, through one writer of each kind (masked or not).
    static YMutableData* framed = yFuzzKeptData();
    static YWebSocketOutputStream* writers[2] = {keptWriter(framed, false), keptWriter(framed, true)};
    framed->setLength(0);
    yFuzzCheck(writers[size & 1]->write(outA.binary.data(), outA.binary.size()) == kYResultOK);
    YSmartPtr<YDataInputStream> again = YDataInputStream::inputStreamWithData(framed);
    YSmartPtr<YWebSocketInputStream> c = YWebSocketInputStream::streamWithSource(again.get());
    drain(c.get(), 4096, &outC);
    yFuzzCheck(outC.binary == outA.binary && outC.end == kYResultEndOfStream);
    return 0;
}
