#include "foundation/YZLibHelper.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YHandle.h"
#include "foundation/YLoggerOutput.h"

static_assert(sizeof(z_stream) <= YZLibHelper::kStreamRecordSize, "zlib stream record does not fit");
static_assert(alignof(z_stream) <= 8, "zlib stream record needs a stronger alignment");
static_assert(kYZLibNoFlush == Z_NO_FLUSH && kYZLibSyncFlush == Z_SYNC_FLUSH && kYZLibFinish == Z_FINISH,
              "flush modes differ from zlib's");

namespace {

constexpr int32_t kZLibHelperLogInfo = kYLogLevelInfo;
constexpr int32_t kZLibHelperLogDebug = kYLogLevelDebug;

// Lines of the compression helper (tag "YZLibHelper"); printed when the console level reaches them.
void logZLib(int32_t level, const char* format, ...) {
    if (level > consoleLogLevel)
        return;
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

const char* messageOf(const z_stream* stream, int code) {
    return stream->msg ? stream->msg : zError(code);
}

// Output step of inflateData.
constexpr uint64_t kInflateChunk = 65536;
// zlib counts in 32 bits: longer inputs are handed over in pieces of at most this.
constexpr uint64_t kZLibHelperMaxZLibCount = UINT32_MAX;

// Ends an inflate state that inflateInit2 started, on every way out of the scope (the record
// itself belongs to the caller).
using YInflateEnder = YHandle<z_stream, inflateEnd>;

}  // namespace

// The records are plain storage until the first call in their direction; zlib's record is an
// implicit-lifetime type, so the zeroed bytes are a zeroed record.
#define Y_ZSTREAM(storage) (reinterpret_cast<z_stream*>(storage))

YZLibHelper::YZLibHelper() = default;

YZLibHelper::~YZLibHelper() {
    if (m_inflateStarted)
        inflateEnd(Y_ZSTREAM(m_inflateState));
    if (m_deflateStarted)
        deflateEnd(Y_ZSTREAM(m_deflateState));
}

YSmartPtr<YZLibHelper> YZLibHelper::helper() {
    return YSmartPtr<YZLibHelper>(new YZLibHelper());
}

int32_t YZLibHelper::windowBitsForFormat(int32_t format) {
    switch (format) {
        case kYZLibFormatRaw:
            return -MAX_WBITS;
        case kYZLibFormatGZip:
            return MAX_WBITS + 16;
        default:
            return MAX_WBITS;
    }
}

YSmartPtr<YMutableData> YZLibHelper::inflateData(YData* data,
                                                 int32_t format,
                                                 uint64_t maxLength,
                                                 YResult* outResult) {
    YSmartPtr<YMutableData> output = YMutableData::data();
    YResult result = kYResultZlibError;
    const uint8_t* input = data ? static_cast<const uint8_t*>(data->bytes()) : nullptr;
    uint64_t unread = data ? data->length() : 0;

    z_stream stream = {};
    auto feed = [&]() {
        const uint64_t piece = unread < kZLibHelperMaxZLibCount ? unread : kZLibHelperMaxZLibCount;
        stream.next_in = const_cast<Bytef*>(input);
        stream.avail_in = static_cast<uInt>(piece);
        input += piece;
        unread -= piece;
    };
    feed();
    if (inflateInit2(&stream, windowBitsForFormat(format)) != Z_OK) {
        if (outResult)
            *outResult = result;
        return output;
    }
    const YInflateEnder ender(&stream);

    // Room for one byte beyond the limit tells a stream that ends exactly at the limit from one
    // that would pass it.
    const uint64_t cap = maxLength == UINT64_MAX ? UINT64_MAX : maxLength + 1;
    uint64_t produced = 0;
    for (;;) {
        if (stream.avail_in == 0 && unread > 0)
            feed();
        const uint64_t room = cap - produced < kInflateChunk ? cap - produced : kInflateChunk;
        output->setLength(produced + room);
        stream.next_out = output->mutableBytes() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const uInt inBefore = stream.avail_in;
        const int code = inflate(&stream, Z_FINISH);
        const uint64_t got = room - stream.avail_out;
        produced += got;
        output->setLength(produced);
        if (produced > maxLength) {
            output->setLength(maxLength);
            result = kYResultOverflow;
            break;
        }
        if (code == Z_STREAM_END) {
            result = kYResultOK;
            break;
        }
        if (code == Z_BUF_ERROR || code == Z_OK) {
            // The chunk filled, or the input ran out. Output that zlib still holds after the last
            // input byte (raw deflate has no trailer to keep input back) is drained by the next
            // turn; a turn without any progress means the input ended before the stream.
            if (got == 0 && stream.avail_in == inBefore && unread == 0) {
                result = kYResultZlibBufError;
                break;
            }
            continue;
        }
        result = kYResultZlibError;
        break;
    }
    if (outResult)
        *outResult = result;
    return output;
}

YResult YZLibHelper::decompressBuffer(const void* in, uint32_t inLength, void* out, uint32_t* outLength) {
    if (!outLength || (!in && inLength > 0) || (!out && *outLength > 0))
        return kYResultZlibError;
    z_stream stream = {};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    stream.avail_in = inLength;
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = *outLength;
    int code = inflateInit(&stream);
    if (code != Z_OK) {
        logZLib(kZLibHelperLogInfo, "decompressBuffer(): init error %d %s", code, messageOf(&stream, code));
        return kYResultZlibError;
    }
    YInflateEnder ender(&stream);
    code = inflate(&stream, Z_SYNC_FLUSH);
    // A whole stream that fits the room ends in one call: that is the success a one-shot inflate
    // is for, not an error.
    if (code != Z_OK && code != Z_STREAM_END) {
        logZLib(kZLibHelperLogInfo, "decompressBuffer(): inflate error %d %s.", code,
                messageOf(&stream, code));
        logZLib(kZLibHelperLogInfo, "decompressBuffer(): initial src: %p %d dst: %p %d.", in,
                static_cast<int>(inLength), out, static_cast<int>(*outLength));
        logZLib(kZLibHelperLogInfo, "decompressBuffer(): now in: %p %d, out: %p %d.",
                static_cast<void*>(stream.next_in), static_cast<int>(stream.avail_in),
                static_cast<void*>(stream.next_out), static_cast<int>(stream.avail_out));
        return kYResultZlibError;
    }
    *outLength -= stream.avail_out;
    return kYResultOK;
}

YResult YZLibHelper::decompressBufferPart(const uint8_t*& in,
                                          uint32_t& inCount,
                                          uint8_t*& out,
                                          uint32_t& outCount,
                                          bool finish,
                                          int32_t format) {
    z_stream* stream = Y_ZSTREAM(m_inflateState);
    stream->next_in = const_cast<Bytef*>(in);
    stream->avail_in = inCount;
    stream->next_out = out;
    stream->avail_out = outCount;
    if (!m_inflateStarted) {
        stream->total_in = 0;
        stream->total_out = 0;
        stream->zalloc = Z_NULL;
        stream->zfree = Z_NULL;
        stream->opaque = Z_NULL;
        const int code = inflateInit2(stream, windowBitsForFormat(format));
        if (code != Z_OK) {
            // The state stays unstarted: the next call tries again.
            logZLib(kZLibHelperLogInfo, "decompressBufferPart(): init error %d %s", code,
                    messageOf(stream, code));
            return kYResultZlibError;
        }
        m_inflateStarted = true;
    }
    const int code = inflate(stream, finish ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    YResult result;
    switch (code) {
        case Z_OK:
            result = kYResultOK;
            break;
        case Z_STREAM_END:
            result = kYResultEndOfStream;
            break;
        case Z_BUF_ERROR:
            result = kYResultZlibBufError;
            break;
        default:
            logZLib(kZLibHelperLogInfo, "decompressBufferPart(): inflate error %d %s", code,
                    messageOf(stream, code));
            result = kYResultZlibError;
            break;
    }
    in = stream->next_in;
    inCount = stream->avail_in;
    out = stream->next_out;
    outCount = stream->avail_out;
    return result;
}

YResult YZLibHelper::compressBufferPart(const uint8_t** in,
                                        uint32_t* inCount,
                                        uint8_t*& out,
                                        uint32_t& outCount,
                                        int32_t flush,
                                        int32_t format,
                                        int32_t level) {
    z_stream* stream = Y_ZSTREAM(m_deflateState);
    stream->next_in = in ? const_cast<Bytef*>(*in) : Z_NULL;
    stream->avail_in = inCount ? *inCount : 0;
    stream->next_out = out;
    stream->avail_out = outCount;
    if (!m_deflateStarted) {
        stream->total_in = 0;
        stream->total_out = 0;
        stream->zalloc = Z_NULL;
        stream->zfree = Z_NULL;
        stream->opaque = Z_NULL;
        const int code =
            deflateInit2(stream, level, Z_DEFLATED, windowBitsForFormat(format), 8, Z_DEFAULT_STRATEGY);
        // Marked started even on failure: the state is not retried, later calls fail in deflate.
        m_deflateStarted = true;
        if (code != Z_OK) {
            logZLib(kZLibHelperLogInfo, "compressBufferPart(): init error %d %s", code,
                    messageOf(stream, code));
            return kYResultZlibError;
        }
    }
    const int code = deflate(stream, flush);
    YResult result;
    switch (code) {
        case Z_OK:
            result = kYResultOK;
            break;
        case Z_STREAM_END:
            logZLib(kZLibHelperLogDebug, "compressBufferPart(): deflate stream finish");
            result = kYResultEndOfStream;
            break;
        case Z_BUF_ERROR:
            result = kYResultZlibBufError;
            break;
        default:
            logZLib(kZLibHelperLogDebug, "compressBufferPart(): deflate error %d %s", code,
                    messageOf(stream, code));
            result = kYResultZlibError;
            break;
    }
    if (in)
        *in = stream->next_in;
    if (inCount)
        *inCount = stream->avail_in;
    out = stream->next_out;
    outCount = stream->avail_out;
    return result;
}

#undef Y_ZSTREAM
