// Decodes the input as a chunked body twice: from a memory stream read in large blocks, and from a
// source that hands out 1 to 7 bytes per read with "would block" answers in between, read into
// small buffers. Both must give the same data and the same ending, and neither may take a byte from
// the source beyond the end of a complete body.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/YDataInputStream.h"
#include "fuzz/YFuzzTrickleInputStream.h"
#include "modules/HTTPProto/YHTTPChunkedInputStream.h"

namespace {

// Reads to the end or the first failure; answers the final code.
YResult drain(YHTTPChunkedInputStream* stream, uint64_t bufferSize, std::string* out) {
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        uint64_t count = 0;
        YResult result = stream->read(buffer, bufferSize, &count);
        if (result == kYResultWouldBlockRead)
            continue;
        if (result < 0)
            return result;
        out->append(reinterpret_cast<const char*>(buffer), count);
    }
    abort();  // no progress: the decoder loops
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    if (!data)
        data = &kEmpty;  // a memory stream over a null pointer has no bytes at all, not zero bytes
    YSmartPtr<YDataInputStream> whole = YDataInputStream::inputStreamWithBytes(data, size);
    YSmartPtr<YHTTPChunkedInputStream> a = YHTTPChunkedInputStream::streamWithSource(whole);
    std::string outA;
    YResult endA = drain(a, 4096, &outA);

    YSmartPtr<YFuzzTrickleInputStream> trickle(new YFuzzTrickleInputStream(data, size));
    YSmartPtr<YHTTPChunkedInputStream> b = YHTTPChunkedInputStream::streamWithSource(trickle);
    std::string outB;
    YResult endB = drain(b, 1 + size % 13, &outB);

    if (outA != outB || endA != endB)
        abort();
    if (endA == kYResultEndOfStream) {
        // A complete body: the same end point whichever way it was read, nothing taken beyond it.
        if (!a->isAtEnd() || !b->isAtEnd() || whole->position() != trickle->position())
            abort();
    }
    return 0;
}
