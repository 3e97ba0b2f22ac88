// Inflates the input (after a first byte choosing the format: raw deflate, zlib or gzip) with the
// whole-buffer call and with the decompressing stream, both under a 64 KiB output limit, and checks
// that they agree. Whatever inflated completely is compressed again by the compressing stream and
// must inflate back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YGUnZipStream.h"
#include "foundation/YGZipStream.h"
#include "foundation/YZLibHelper.h"

namespace {

constexpr uint64_t kLimit = 1 << 16;

void check(bool condition) {
    if (!condition)
        abort();
}

bool sameBytes(const void* a, uint64_t aLength, const void* b, uint64_t bLength) {
    return aLength == bLength && (aLength == 0 || memcmp(a, b, aLength) == 0);
}

// Reads the stream until it stops; the stopping code, the bytes in `out`.
YResult readAll(YGUnZipStream* stream, std::vector<uint8_t>* out) {
    uint8_t buffer[4096];
    for (int rounds = 0;; ++rounds) {
        // The stream never stalls over an in-memory source: every read makes progress or stops.
        check(rounds < 1 << 22);
        uint64_t count = 0;
        const YResult result = stream->read(buffer, sizeof buffer, &count);
        check(count <= sizeof buffer);
        if (result != kYResultEndOfStream)
            out->insert(out->end(), buffer, buffer + count);
        if (result != kYResultOK)
            return result;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int32_t format = data[0] % 3;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;

    YSmartPtr<YData> input = YData::dataWithBytes(body, length);
    YResult wholeResult = 1;
    YSmartPtr<YMutableData> whole = YZLibHelper::inflateData(input, format, kLimit, &wholeResult);
    check(whole && whole->length() <= kLimit);
    check(wholeResult == kYResultOK || wholeResult == kYResultOverflow || wholeResult == kYResultZlibError ||
          wholeResult == kYResultZlibBufError);

    YSmartPtr<YGUnZipStream> stream = YGUnZipStream::streamWithFormat(format);
    (void)stream->setSourceStream(YDataInputStream::inputStreamWithBytes(body, length));
    stream->setOutputLimit(kLimit);
    std::vector<uint8_t> streamed;
    const YResult streamResult = readAll(stream, &streamed);
    check(streamed.size() <= kLimit);

    // Both decoders end a complete stream alike (an empty body is the stream's empty stream only).
    const bool wholeComplete = wholeResult == kYResultOK;
    const bool streamComplete = streamResult == kYResultEndOfStream && length > 0;
    check(wholeComplete == streamComplete);
    check(wholeResult != kYResultOverflow || streamResult == kYResultOverflow);
    if (!wholeComplete)
        return 0;
    check(sameBytes(streamed.data(), streamed.size(), whole->bytes(), whole->length()));

    YSmartPtr<YMutableData> compressed = YMutableData::data();
    YSmartPtr<YGZipStream> zip = YGZipStream::streamWithFormat(format);
    (void)zip->setDestinationStream(YDataOutputStream::outputStreamToData(compressed));
    if (whole->length() > 0)
        check(zip->write(whole->bytes(), whole->length()) == kYResultOK);
    check(zip->finish() == kYResultOK);
    YResult againResult = 1;
    YSmartPtr<YMutableData> again = YZLibHelper::inflateData(compressed, format, kLimit, &againResult);
    check(againResult == kYResultOK);
    check(sameBytes(again->bytes(), again->length(), whole->bytes(), whole->length()));
    return 0;
}
