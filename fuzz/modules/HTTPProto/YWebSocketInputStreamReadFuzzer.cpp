// Reads the input as WebSocket frames twice: from a memory stream in large reads, and from a source
// that hands out 1 to 7 bytes per read with "would block" answers in between, read into small
// buffers (both a little larger for long inputs). Both must hand out the same payloads, announcements and ending, and stop at the same
// place in the source. The binary payload is then framed again by the frame writer (masked or not)
// and must read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "fuzz/YFuzzTrickleInputStream.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"

namespace {

constexpr size_t kMaxReads = 256;

struct Output {
    std::string binary;  // binary payload bytes
    std::string events;  // everything, tagged, with binary runs merged
    YResult end = 0;
};

void addEvent(Output* out, char tag, const uint8_t* bytes, uint64_t count) {
    if (tag == 'B' && !out->events.empty() && out->events.back() == 'B')
        return;  // read boundaries inside binary runs are not part of the contract
    out->events += tag;
    if (tag != 'B')
        out->events.append(reinterpret_cast<const char*>(bytes), count);
    out->events += tag;
}

Output drain(YWebSocketInputStream* stream, uint64_t bufferSize) {
    Output out;
    uint8_t buffer[4096];
    std::string pendingText;
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        uint64_t count = 0;
        YResult result = stream->read(buffer, bufferSize, &count);
        if (count > bufferSize)
            abort();
        if (result == kYResultWouldBlockRead) {
            if (count != 0)
                abort();
            continue;
        }
        if (result == kYResultOK) {
            if (count == 0)
                abort();
            out.binary.append(reinterpret_cast<const char*>(buffer), count);
            addEvent(&out, 'B', nullptr, 0);
        } else if (result == kYResultWebSocketTextPayload) {
            // Text and control payloads are compared byte by byte, without read boundaries.
            for (uint64_t i = 0; i < count; ++i)
                addEvent(&out, 'T', buffer + i, 1);
        } else if (result == kYResultWebSocketControlFrame) {
            if (count == 0 && stream->frameState() == YWebSocketInputStream::kReadingControl)
                addEvent(&out, 'A', nullptr, 0);
            for (uint64_t i = 0; i < count; ++i)
                addEvent(&out, 'C', buffer + i, 1);
        } else {
            out.end = result;
            return out;
        }
    }
    abort();  // no progress
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    if (!data)
        data = &kEmpty;
    YSmartPtr<YDataInputStream> whole = YDataInputStream::inputStreamWithBytes(data, size);
    YSmartPtr<YWebSocketInputStream> a = YWebSocketInputStream::streamWithSource(whole.get());
    Output outA = drain(a.get(), 4096);

    // Pieces and reads of a few bytes for short inputs; for long ones at most about kMaxReads of
    // each, so that a run stays fast whatever the input's length.
    const size_t least = size / kMaxReads;
    YSmartPtr<YFuzzTrickleInputStream> trickle(new YFuzzTrickleInputStream(data, size, least));
    YSmartPtr<YWebSocketInputStream> b = YWebSocketInputStream::streamWithSource(trickle.get());
    const uint64_t small = 1 + size % 13;
    Output outB = drain(b.get(), small > least ? small : (least < 4096 ? least : 4096));

    if (outA.binary != outB.binary || outA.events != outB.events || outA.end != outB.end)
        abort();
    if (whole->position() != trickle->position())
        abort();
    if (outA.end != kYResultEndOfStream && outA.end != kYResultFail && outA.end != kYResultOverflow)
        abort();

    // Frame the binary payload again and read it back.
    YSmartPtr<YMutableData> framed = YMutableData::data();
    YSmartPtr<YDataOutputStream> sink = YDataOutputStream::outputStreamToData(framed.get());
    YSmartPtr<YWebSocketOutputStream> writer =
        YWebSocketOutputStream::streamWithDestination(sink.get(), size & 1);
    if (writer->write(outA.binary.data(), outA.binary.size()) != kYResultOK)
        abort();
    YSmartPtr<YDataInputStream> again = YDataInputStream::inputStreamWithData(framed.get());
    YSmartPtr<YWebSocketInputStream> c = YWebSocketInputStream::streamWithSource(again.get());
    Output outC = drain(c.get(), 4096);
    if (outC.binary != outA.binary || outC.end != kYResultEndOfStream)
        abort();
    return 0;
}
