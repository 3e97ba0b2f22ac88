/*
 * Decodes a chunked HTTP body with a state machine whose whole position lives in members, so a
 * body may arrive split at any byte. A read first lets decodeBuffered work through m_buffer; when
 * that yields no data, it asks the source for no more than safeReadLength allows and decodes
 * again. That limit leaves the bytes after the body in the source, so m_buffer holds bytes of the
 * current body only. setSourceStream resets all of this for the next body.
 */
#include "modules/HTTPProto/YHTTPChunkedInputStream.h"

#include <cstring>

#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "modules/HTTPProto/YHTTPMessage.h"

namespace {

constexpr const char* kHTTPChunkedInputStreamTag = "YHTTPChunkedInputStream";
constexpr uint64_t kMaxChunkSize = static_cast<uint64_t>(INT64_MAX);

int hexValue(uint8_t byte) {
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// a + b, saturated at UINT64_MAX.
uint64_t addSaturated(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

YHTTPChunkedInputStream::YHTTPChunkedInputStream() {}

YHTTPChunkedInputStream::~YHTTPChunkedInputStream() {}

YSmartPtr<YHTTPChunkedInputStream> YHTTPChunkedInputStream::streamWithSource(YInputStream* source) {
    YSmartPtr<YHTTPChunkedInputStream> stream(new YHTTPChunkedInputStream());
    (void)stream->setSourceStream(source);
    return stream;
}

// Clearing m_state and m_error makes a finished or failed stream usable again. Bytes still in
// m_buffer are dropped; they belong to the previous body.
YResult YHTTPChunkedInputStream::setSourceStream(YInputStream* source) {
    YLocker locker(&m_lock);
    m_source = source;
    m_state = kSizeDigits;
    m_lastChunk = false;
    m_sizeHasDigits = false;
    m_size = 0;
    m_remaining = 0;
    m_lineLength = 0;
    m_trailerLength = 0;
    m_error = 0;
    m_bufferStart = 0;
    m_bufferEnd = 0;
    return 0;
}

bool YHTTPChunkedInputStream::isAtEnd() {
    YLocker locker(&m_lock);
    // Can turn true in the same read that hands out the last data, before any read has answered
    // the end.
    return m_state == kDone;
}

YHTTPChunkedInputStream::State YHTTPChunkedInputStream::state() {
    YLocker locker(&m_lock);
    return m_state;
}

YSmartPtr<YStream> YHTTPChunkedInputStream::substream() {
    YLocker locker(&m_lock);
    return YSmartPtr<YStream>(m_source.get());
}

YSmartPtr<MStreamSocketInfo> YHTTPChunkedInputStream::socketInfo() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(&m_lock);
        source = m_source;
    }
    return yStreamSocketInfo(source.get());
}

YSmartPtr<MRunLoopSource> YHTTPChunkedInputStream::runLoopSource() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(&m_lock);
        source = m_source;
    }
    return source ? source->runLoopSource() : nullptr;
}

YResult YHTTPChunkedInputStream::waitForData(double timeoutSeconds) {
    if (isCancelled())
        return kYResultCancelled;
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(&m_lock);
        // Bytes stay in m_buffer when a read filled the caller's buffer. They have left the
        // source, so waiting on it could block although there is something to decode.
        if (m_state == kDone || m_error < 0 || m_bufferStart < m_bufferEnd)
            return 0;
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    // Without the lock: the source may block up to the time-out.
    return source->waitForData(timeoutSeconds);
}

uint64_t YHTTPChunkedInputStream::safeReadLength() const {
    // The shortest well-formed ends: "0" LF LF after a finished chunk, LF after a finished
    // trailer line. Every bound below is the length of the shortest body that continues from here.
    constexpr uint64_t kShortestLastChunk = 3;
    uint64_t bound = 0;
    switch (m_state) {
        case kSizeDigits:
        case kSizeExtension:
            // With "1a" read, m_size is 26 and the bound is 26 data bytes, 1 for LF, 2 for CR LF
            // and 3 for the last chunk: 32. More digits could only enlarge the chunk, so at least
            // that much is still to come.
            if (!m_sizeHasDigits)
                bound = kShortestLastChunk;
            else if (m_size == 0)
                bound = 2;  // LF of this line, LF ending the trailer
            else
                bound = addSaturated(m_size, 1 + 2 + kShortestLastChunk);
            break;
        case kSizeLineEnd:
            bound = m_size == 0 ? 2 : addSaturated(m_size, 1 + 2 + kShortestLastChunk);
            break;
        case kChunkData:
            bound = addSaturated(m_remaining, 2 + kShortestLastChunk);
            break;
        case kChunkEndCR:
            bound = 2 + kShortestLastChunk;
            break;
        case kChunkEndLF:
            bound = 1 + kShortestLastChunk;
            break;
        case kTrailerLine:
            bound = m_lineLength == 0 ? 1 : 2;
            break;
        case kTrailerLineLF:
            bound = m_lineLength == 0 ? 1 : 2;
            break;
        case kDone:
            bound = 0;
            break;
    }
    // A chunk with 40000 bytes left gives 40005, cut to the 16384 that m_buffer holds. The bound
    // is 0 only in kDone, so a source read asks for at least one byte.
    return bound < kBufferSize ? bound : kBufferSize;
}

YResult YHTTPChunkedInputStream::decodeBuffered(uint8_t* destination, uint64_t maxLength, uint64_t* copied) {
    while (m_bufferStart < m_bufferEnd) {
        if (m_state == kChunkData) {
            // n becomes the smallest of the bytes buffered, left in the chunk and free at the
            // destination: with 10, 5 and 3 it copies 3, leaves m_remaining at 2 and answers 1.
            // None of the three can be 0 here, so each pass makes progress.
            uint64_t n = m_bufferEnd - m_bufferStart;
            if (n > m_remaining)
                n = m_remaining;
            if (n > maxLength - *copied)
                n = maxLength - *copied;
            memcpy(destination + *copied, m_buffer + m_bufferStart, n);
            *copied += n;
            m_bufferStart += n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = kChunkEndCR;
            if (*copied == maxLength)
                return 1;
            continue;
        }
        uint8_t byte = m_buffer[m_bufferStart++];
        switch (m_state) {
            case kSizeDigits: {
                int digit = hexValue(byte);
                if (digit >= 0) {
                    // Tested before multiplying, so m_size cannot wrap. For the digit f the limit
                    // is 2^59 - 1, which gives exactly 2^63 - 1. "1a" goes to 1, then to 1 * 16 +
                    // 10 = 26.
                    if (m_size > (kMaxChunkSize - static_cast<uint64_t>(digit)) / 16)
                        return kYResultOverflow;
                    m_size = m_size * 16 + static_cast<uint64_t>(digit);
                    m_sizeHasDigits = true;
                } else if (byte == ';' || byte == ' ' || byte == '\t') {
                    // A separator before any digit is let through here and fails at the line end
                    // at the latest, where m_sizeHasDigits is still false.
                    m_state = kSizeExtension;
                } else if (byte == '\r') {
                    m_state = kSizeLineEnd;
                    break;
                } else if (byte == '\n') {
                    m_state = kSizeLineEnd;
                    --m_bufferStart;  // handled as the line's LF below
                    break;
                } else {
                    return kYResultFail;
                }
                if (++m_lineLength > kMaxLineLength)
                    return kYResultHTTPLineTooLong;
                break;
            }
            case kSizeExtension:
                if (byte == '\r') {
                    m_state = kSizeLineEnd;
                } else if (byte == '\n') {
                    m_state = kSizeLineEnd;
                    --m_bufferStart;
                } else if (++m_lineLength > kMaxLineLength) {
                    return kYResultHTTPLineTooLong;
                }
                break;
            case kSizeLineEnd:
                if (byte != '\n')
                    return kYResultFail;
                if (!m_sizeHasDigits)
                    return kYResultFail;
                m_lineLength = 0;
                // Size 0 is the last chunk and leads to the trailer; any other size becomes the
                // count of data bytes to copy. m_size and m_sizeHasDigits are cleared afterwards,
                // or the next size line would add its digits to this one.
                if (m_size == 0) {
                    m_lastChunk = true;
                    m_state = kTrailerLine;
                } else {
                    m_remaining = m_size;
                    m_state = kChunkData;
                }
                m_size = 0;
                m_sizeHasDigits = false;
                break;
            case kChunkEndCR:
                // Unlike a size line, chunk data must be followed by CR LF, not a bare LF. Data
                // longer than its size fails here: size 5 with "hello!" stops at the "!".
                if (byte != '\r')
                    return kYResultFail;
                m_state = kChunkEndLF;
                break;
            case kChunkEndLF:
                if (byte != '\n')
                    return kYResultFail;
                m_state = kSizeDigits;
                break;
            case kTrailerLine:
            case kTrailerLineLF:
                // Both trailer states share this code, as the LF after a CR ends a line just like
                // a bare LF. After a CR nothing else is accepted.
                if (m_state == kTrailerLineLF && byte != '\n')
                    return kYResultFail;
                if (++m_trailerLength > kMaxTrailerLength)
                    return kYResultFail;
                if (byte == '\r') {
                    m_state = kTrailerLineLF;
                } else if (byte == '\n') {
                    // For "X: 1" CR LF CR LF, the first LF finds m_lineLength at 4 and starts a
                    // new line; the second finds 0 and ends the body. CR is not counted, so CR LF
                    // alone is still an empty line.
                    if (m_lineLength == 0) {
                        m_state = kDone;
                        return 1;
                    }
                    m_lineLength = 0;
                    m_state = kTrailerLine;
                } else if (++m_lineLength > kMaxLineLength) {
                    return kYResultHTTPLineTooLong;
                }
                break;
            case kChunkData:
            case kDone:
                return kYResultFail;  // not reached: data is handled above, nothing follows the end
        }
    }
    return m_state == kDone ? 1 : 0;
}

YResult YHTTPChunkedInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (isCancelled())
        return kYResultCancelled;
    YLocker locker(&m_lock);
    if (m_error < 0)
        return m_error;
    if (m_state == kDone)
        return kYResultEndOfStream;
    if (maxLength == 0 || !destination) {
        if (outCount)
            *outCount = 0;
        return maxLength == 0 ? 0 : kYResultInvalidArguments;
    }
    if (!m_source)
        return kYResultFail;

    uint8_t* bytes = static_cast<uint8_t*>(destination);
    uint64_t copied = 0;
    bool consumed = false;
    YResult result = 0;
    while (true) {
        YResult step = decodeBuffered(bytes, maxLength, &copied);
        if (step < 0) {
            m_error = step;
            // After a framing error the chunk boundaries are lost, so the rest of the buffer
            // cannot be decoded.
            m_bufferStart = m_bufferEnd = 0;
            result = step;
            break;
        }
        if (step == 1)
            break;
        // Hand out what is decoded rather than ask the source again, which on a blocking source
        // would wait.
        if (copied > 0)
            break;
        // Everything buffered is decoded: ask the source for at most what the body still holds.
        m_bufferStart = m_bufferEnd = 0;
        uint64_t want = safeReadLength();
        uint64_t got = 0;
        YResult sourceResult = m_source->read(m_buffer, want, &got);
        if (got > want)
            got = 0;  // a source that claims more than it was asked for is ignored
        if (sourceResult == 0 && got > 0) {
            m_bufferEnd = got;
            // Marks progress made by framing alone: if only "5" CR LF arrives, this call answers 0
            // with count 0 instead of would-block.
            consumed = true;
            continue;
        }
        // A finished body has already left the loop, so an end without bytes means the body was
        // cut short.
        if (sourceResult == kYResultEndOfStream) {
            if (got > 0) {
                m_bufferEnd = got;
                consumed = true;
                // Decode the last bytes; the end is seen again on the next round.
                continue;
            }
            logMessage(kHTTPChunkedInputStreamTag, this, kYLogLevelDebug, "chunked body cut short");
            m_error = kYResultIncomplete;
            result = kYResultIncomplete;
            break;
        }
        if (sourceResult == 0 || sourceResult == kYResultWouldBlockRead) {
            // Nothing now: 0 when this call made progress, else the source's would-block.
            if (copied == 0 && !consumed)
                result = kYResultWouldBlockRead;
            break;
        }
        logMessage(kHTTPChunkedInputStreamTag, this, kYLogLevelDebug, "chunked fail");
        result = sourceResult;
        break;
    }
    // Once data is copied the loop does not ask the source again, so the only failure that can be
    // set here is a decoding error. m_error holds it, and answering 0 loses nothing.
    if (copied > 0) {
        addBytesRead(copied);
        if (outCount)
            *outCount = copied;
        // Decoded bytes go out first; a pending error is answered by the next read.
        return 0;
    }
    // On a failure the caller's count is left untouched.
    if (outCount && result == 0)
        *outCount = 0;
    return result;
}
