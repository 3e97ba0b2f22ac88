/*
 * Decompresses on demand: read pulls compressed chunks from the source stream into
 * m_compressedInput, and decodeStep runs the codec from there straight into the caller's buffer.
 * m_pendingOutput tells whether decoding can go on before more input is fetched, while m_ended and
 * m_failure keep the final outcome for later calls. The input can be bounded by an announced
 * length and the output by a limit. m_decompressionLock guards this state, but it is not held
 * while waiting for the source.
 */
#include "foundation/YGUnZipStream.h"

#include "foundation/YData.h"
#include "foundation/YStreamPrivate.h"

namespace {

// zlib counts in 32 bits: larger buffers are handed over in part.
constexpr uint64_t kMaxZLibCount = UINT32_MAX;

}  // namespace

YGUnZipStream::YGUnZipStream(int32_t format)
    : m_format(format), m_codec(YZLibHelper::helper()), m_compressedInput(YMutableData::data()) {
    m_compressedInput->setKeepCapacity();
}

YGUnZipStream::~YGUnZipStream() {}

YSmartPtr<YGUnZipStream> YGUnZipStream::streamWithFormat(int32_t format) {
    return YSmartPtr<YGUnZipStream>(new YGUnZipStream(format));
}

YResult YGUnZipStream::setSourceStream(YInputStream* source) {
    YStreamLockHolder holder(&m_decompressionLock);
    m_source = source;
    return kYResultOK;
}

// Any negative length is stored as -1, meaning that no length is announced. The count of consumed
// bytes restarts, so input fetched earlier does not count against the new length.
void YGUnZipStream::setContentLength(int32_t length) {
    YStreamLockHolder holder(&m_decompressionLock);
    m_expectedLength = length < 0 ? -1 : length;
    m_consumed = 0;
    m_pendingOutput = false;
}

// The limit applies to the total of decoded bytes, not to a single read, and takes effect at the
// next read.
void YGUnZipStream::setOutputLimit(uint64_t limit) {
    YStreamLockHolder holder(&m_decompressionLock);
    m_outputLimit = limit;
}

// Makes one codec call on the buffered input. The codec moves in and out forward and lowers both
// counts, so the pointer differences give the bytes used and produced. The caller must hold the
// lock.
YResult YGUnZipStream::decodeStep(uint8_t* destination, uint64_t length, uint64_t* produced) {
    const uint8_t* inStart = static_cast<const uint8_t*>(m_compressedInput->bytes());
    const uint8_t* in = inStart;
    const uint64_t available = m_compressedInput->length();
    uint32_t inCount = static_cast<uint32_t>(available < kMaxZLibCount ? available : kMaxZLibCount);
    uint8_t* out = destination;
    uint32_t outCount = static_cast<uint32_t>(length < kMaxZLibCount ? length : kMaxZLibCount);
    const YResult result =
        m_codec->decompressBufferPart(in, inCount, out, outCount, announcedLengthConsumed(), m_format);
    *produced = 0;
    // An error leaves the buffered input in place, so after kYResultZlibBufError the next chunk is
    // appended behind it. End of stream is let through because it can come with the last output.
    if (result < 0 && result != kYResultEndOfStream) {
        m_pendingOutput = false;
        return result;
    }
    *produced = static_cast<uint64_t>(out - destination);
    // A full output buffer may mean that the codec has more to give, so the next read decodes
    // before it asks the source.
    m_pendingOutput = outCount == 0;
    m_compressedInput->removeBytesInRange(0, static_cast<uint64_t>(in - inStart));
    if (result == kYResultEndOfStream) {
        // Reported as success so that the final bytes reach the caller; the following read answers
        // end of stream.
        m_ended = true;
        return kYResultOK;
    }
    return result;
}

YResult YGUnZipStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    YStreamLockHolder holder(&m_decompressionLock);
    if (m_ended)
        return kYResultEndOfStream;
    // A stored failure is final: later reads repeat it without touching the codec or the source.
    if (m_failure < 0) {
        if (outCount)
            *outCount = 0;
        return m_failure;
    }
    if (maxLength == 0) {
        if (outCount)
            *outCount = 0;
        return kYResultOK;
    }

    if (m_outputLimit != UINT64_MAX && m_decoded > m_outputLimit) {
        // The limit was lowered below what is already decoded.
        if (outCount)
            *outCount = 0;
        return m_failure = kYResultOverflow;
    }
    // Room for one byte beyond the limit tells a stream that ends at the limit from one that passes
    // it; m_decoded does not exceed the limit here, so the room is at least 1.
    uint64_t room = maxLength;
    // With a limit of 100, 90 bytes decoded and a request for 50, room becomes 11. UINT64_MAX
    // means no limit and is tested first, since adding 1 to it would wrap to 0.
    if (m_outputLimit != UINT64_MAX && m_outputLimit + 1 - m_decoded < room)
        room = m_outputLimit + 1 - m_decoded;

    uint8_t* next = static_cast<uint8_t*>(destination);
    uint64_t total = 0;
    YResult result = kYResultOK;
    bool decode = m_pendingOutput;
    // Alternates decoding and fetching until the room is full, the stream ends, the source has
    // nothing ready or an error occurs.
    for (;;) {
        if (decode) {
            uint64_t produced = 0;
            const YResult step = decodeStep(next, room, &produced);
            if (step == kYResultZlibBufError) {
                // No progress without new input.
                if (announcedLengthConsumed()) {
                    result = m_failure = kYResultFail;
                    break;
                }
            } else if (step < 0) {
                result = m_failure = step;
                break;
            } else {
                total += produced;
                next += produced;
                room -= produced;
                if (m_ended || room == 0)
                    break;
                if (announcedLengthConsumed()) {
                    // All announced input went in with a sync flush and room was left: the
                    // compressed stream is cut short.
                    result = m_failure = kYResultFail;
                    break;
                }
            }
        }

        // Fetch compressed input.
        if (announcedLengthConsumed()) {
            if (!m_sawInput) {
                // An empty body is an empty stream.
                m_ended = true;
                result = kYResultEndOfStream;
            } else {
                result = m_failure = kYResultFail;
            }
            break;
        }
        if (m_sourceEnded) {
            result = m_failure = kYResultFail;
            break;
        }
        if (!m_source) {
            // Not stored in m_failure, so reading can go on once a source is set.
            result = kYResultFail;
            break;
        }
        uint64_t ask = kFetchSize;
        // Keeps bytes that follow the announced body in the source: with 5000 announced and 4990
        // consumed, at most 10 are requested.
        if (m_expectedLength > 0 && static_cast<uint64_t>(m_expectedLength - m_consumed) < ask)
            ask = static_cast<uint64_t>(m_expectedLength - m_consumed);
        uint8_t chunk[kFetchSize];
        uint64_t count = 0;
        const YResult fetched = m_source->read(chunk, ask, &count);
        // Keeps the append below within chunk, whatever count the source reports.
        if (count > ask)
            count = ask;
        if (fetched == kYResultEndOfStream) {
            // The source's end may come with its last bytes; those are decoded first.
            m_sourceEnded = true;
            if (count == 0) {
                if (!m_sawInput) {
                    // A body without a single byte is an empty stream, not a cut one.
                    m_ended = true;
                    result = kYResultEndOfStream;
                } else {
                    result = m_failure = kYResultFail;
                }
                break;
            }
        } else if (fetched == kYResultWouldBlockRead || (fetched >= 0 && count == 0)) {
            // Nothing there now: what was decoded counts, else the caller waits.
            result = total > 0 ? kYResultOK : kYResultWouldBlockRead;
            break;
        } else if (fetched < 0) {
            // A source error is passed on but not stored, so the next read asks the source again.
            result = fetched;
            break;
        }
        m_consumed += static_cast<int64_t>(count);
        m_sawInput = true;
        m_compressedInput->appendBytes(chunk, count);
        m_pendingOutput = true;
        decode = true;
    }

    m_decoded += total;
    // Cuts off the extra byte: with a limit of 100 and 101 decoded, total drops by 1 and the
    // caller gets the bytes up to the limit together with kYResultOverflow.
    if (m_outputLimit != UINT64_MAX && m_decoded > m_outputLimit) {
        total -= m_decoded - m_outputLimit;
        m_decoded = m_outputLimit;
        result = m_failure = kYResultOverflow;
    }
    // Set on failure too, so bytes decoded before an error in this call are still reported.
    if (outCount)
        *outCount = total;
    return result;
}

YResult YGUnZipStream::waitForData(double timeoutSeconds) {
    if (isCancelled())
        return kYResultCancelled;
    YSmartPtr<YInputStream> source;
    {
        YStreamLockHolder holder(&m_decompressionLock);
        // In these states read can answer without new input from the source, so waiting could
        // block for nothing.
        if (m_pendingOutput || m_ended || m_failure < 0 || m_sourceEnded || announcedLengthConsumed())
            return kYResultOK;
        // The own reference keeps the source alive after the lock is released, and other threads
        // can read or replace the source during the wait.
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    const YResult result = source->waitForData(timeoutSeconds);
    // The end of the source counts as ready, because the caller learns the real outcome from its
    // next read.
    return result == kYResultEndOfStream ? kYResultOK : result;
}

YSmartPtr<MRunLoopSource> YGUnZipStream::runLoopSource() {
    YStreamLockHolder holder(&m_decompressionLock);
    return m_source ? m_source->runLoopSource() : nullptr;
}
