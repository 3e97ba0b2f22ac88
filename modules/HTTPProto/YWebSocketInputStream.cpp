/*
 * Decodes WebSocket frames from a source stream. Each read first completes the frame header, which
 * may arrive in pieces over several calls, then passes on payload bytes of that one frame,
 * unmasked in place, with a result code that tells binary, text and control payload apart.
 * m_frameState, m_remaining and the header counters carry the position between calls. The
 * asynchronous path lets a reader fill one shared chunk through the same read and reports each
 * result to the listener from onFrameChunk.
 */
#include "modules/HTTPProto/YWebSocketInputStream.h"

#include <algorithm>

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"

namespace {

constexpr const char* kWebSocketInputStreamTag = "YWebSocketInputStream";

constexpr int32_t kOpcodeContinuation = 0;
constexpr int32_t kWebSocketInputStreamOpcodeText = 1;
constexpr int32_t kWebSocketInputStreamOpcodeBinary = 2;
// Control opcodes are those with the top bit of the four-bit field set, 8 to 15.
constexpr int32_t kOpcodeFirstControl = 8;

// Network byte order: the bytes 0x01 0x00 give 256. The count must not exceed 8, or the first
// bytes are shifted out.
uint64_t readBigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

YWebSocketInputStream::YWebSocketInputStream(YInputStream* source) : m_source(source) {}

YWebSocketInputStream::~YWebSocketInputStream() {
    // The reader was given this stream, the chunk and the address of m_chunkCount, so it has to
    // stop before they go away.
    if (m_asyncReader)
        m_asyncReader->stop();
}

YSmartPtr<YWebSocketInputStream> YWebSocketInputStream::streamWithSource(YInputStream* source) {
    return YSmartPtr<YWebSocketInputStream>(new YWebSocketInputStream(source));
}

// Leaves m_opcode, m_fin and m_lastDataOpcode as they were: frameInfo and onFrameChunk still ask
// about the frame that has just ended.
void YWebSocketInputStream::resetHeader() {
    m_headerHeld = 0;
    m_headerNeeded = 2;
    m_frameState = kWaitingForHeader;
}

void YWebSocketInputStream::unmask(uint8_t* bytes, uint64_t length) {
    if (!m_masked)
        return;
    YWebSocketOutputStream::applyMask(bytes, bytes, length, m_maskingKey, m_keyOffset);
    // Payload can arrive in pieces that are no multiple of four: after 5 bytes from offset 0 the
    // next piece starts with key byte 1.
    m_keyOffset = static_cast<uint8_t>((m_keyOffset + length) & 3);
}

// Returns 1 when more header bytes are needed, with m_headerNeeded raised, 0 when the frame is set
// up, or a negative code for a frame it refuses. Fields of the current frame change only after all
// checks have passed.
YResult YWebSocketInputStream::parseHeader() {
    if (m_headerHeld < 2)
        return 1;
    const uint8_t byte0 = m_header[0];
    const uint8_t byte1 = m_header[1];
    const bool masked = (byte1 & 0x80) != 0;
    const uint8_t code = byte1 & 0x7f;
    // Two fixed bytes, then 2 or 8 bytes of extended length, then 4 of masking key: from 2 up to
    // 14 bytes. A masked frame with code 126 needs 2 + 2 + 4 = 8.
    uint32_t length = 2;
    if (code == 126)
        length += 2;
    else if (code == 127)
        length += 8;
    if (masked)
        length += 4;
    if (m_headerHeld < length) {
        m_headerNeeded = length;
        return 1;
    }

    uint64_t payload = code;
    uint32_t offset = 2;
    if (code == 126) {
        payload = readBigEndian(m_header + 2, 2);
        offset += 2;
    } else if (code == 127) {
        payload = readBigEndian(m_header + 2, 8);
        offset += 8;
        if (payload >> 63) {
            logMessage(kWebSocketInputStreamTag, this, 3, "64-bit frame length with its high bit set");
            return kYResultFail;
        }
    }
    const bool fin = (byte0 & 0x80) != 0;
    const int32_t opcode = byte0 & 0x0f;
    // Control frames may not be fragmented and have a small payload limit of their own, tested
    // before the general one.
    if (opcode >= kOpcodeFirstControl && (!fin || payload > kMaxControlPayloadLength)) {
        logMessage(kWebSocketInputStreamTag, this, 3, "bad control frame: opcode %d fin %d length %llu",
                   opcode, fin ? 1 : 0, static_cast<unsigned long long>(payload));
        return kYResultFail;
    }
    if (payload > kMaxPayloadLength) {
        logMessage(kWebSocketInputStreamTag, this, 3, "frame length %llu over the limit",
                   static_cast<unsigned long long>(payload));
        return kYResultOverflow;
    }

    m_fin = fin;
    m_opcode = opcode;
    m_masked = masked;
    if (masked)
        std::copy(m_header + offset, m_header + offset + 4, m_maskingKey);
    m_keyOffset = 0;
    m_remaining = payload;
    m_controlPending = false;
    switch (opcode) {
        case kWebSocketInputStreamOpcodeBinary:
            m_frameState = kReadingBinary;
            m_lastDataOpcode = kWebSocketInputStreamOpcodeBinary;
            break;
        case kWebSocketInputStreamOpcodeText:
            m_frameState = kReadingText;
            m_lastDataOpcode = kWebSocketInputStreamOpcodeText;
            break;
        // Neither control frames nor continuations change m_lastDataOpcode, so a text fragment, a
        // ping and then a continuation still yield text.
        case kOpcodeContinuation:
            if (m_lastDataOpcode == kWebSocketInputStreamOpcodeBinary)
                m_frameState = kReadingBinary;
            else if (m_lastDataOpcode == kWebSocketInputStreamOpcodeText)
                m_frameState = kReadingText;
            else
                m_frameState = kReadingControl;  // no data frame yet: payload handed out with -150
            break;
        default:
            m_frameState = kReadingControl;
            m_controlPending = true;
            break;
    }
    return 0;
}

YResult YWebSocketInputStream::readHeader() {
    for (;;) {
        // Asks for no more than the header still lacks, so payload bytes stay in the source. For
        // the header 82 7E 01 00 it reads 2 bytes, learns that 4 are needed, reads 2 more and gets
        // a binary frame of 256 bytes.
        while (m_headerHeld < m_headerNeeded) {
            uint64_t count = 0;
            YResult result = m_source->read(m_header + m_headerHeld, m_headerNeeded - m_headerHeld, &count);
            if (result < 0 && result != kYResultEndOfStream)
                return result;
            count = std::min<uint64_t>(count, m_headerNeeded - m_headerHeld);
            m_headerHeld += static_cast<uint32_t>(count);
            // Bytes that came together with the end are already counted, so a header they complete
            // is parsed by the next read.
            if (result == kYResultEndOfStream)
                return result;
            if (count == 0)
                return kYResultWouldBlockRead;
        }
        YResult parsed = parseHeader();
        if (parsed < 0)
            m_failure = parsed;  // a malformed frame ends the stream
        if (parsed <= 0)
            return parsed;
    }
}

YResult YWebSocketInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    YLocker locker(streamLock());
    // Once a header was refused the frame boundaries are lost, so every later read returns the
    // same failure.
    if (m_failure < 0)
        return m_failure;
    if (!m_source)
        return kYResultFail;
    if (m_frameState == kWaitingForHeader) {
        // Source failures keep the partial header for the next read.
        YResult result = readHeader();
        if (result < 0)
            return result;
    }

    // A control frame is announced once with no bytes, so that the caller can ask frameInfo for
    // its opcode and length before reading the payload.
    if (m_frameState == kReadingControl && m_controlPending) {
        m_controlPending = false;
        return kYResultWebSocketControlFrame;
    }

    uint8_t* bytes = static_cast<uint8_t*>(destination);
    // Never reads past the current frame. With a buffer of 4, a 10-byte frame comes out as 4, 4
    // and 2 bytes.
    uint64_t wanted = std::min(maxLength, m_remaining);
    uint64_t count = 0;
    if (wanted > 0) {
        YResult result = m_source->read(bytes, wanted, &count);
        count = std::min(count, wanted);
        // Bytes delivered along with the end of the stream are still handed out; the end itself is
        // left to a later read.
        if (result < 0 && !(result == kYResultEndOfStream && count > 0))
            return result;
    }
    unmask(bytes, count);
    m_remaining -= count;
    // Saved because resetHeader overwrites the state when this read finishes the frame, while the
    // result code below depends on its kind.
    const FrameState state = m_frameState;
    if (m_remaining == 0)
        resetHeader();
    if (outCount)
        *outCount = count;
    switch (state) {
        case kReadingBinary:
            if (count == 0)
                return kYResultWouldBlockRead;
            addBytesRead(count);
            return kYResultOK;
        case kReadingText:
            return kYResultWebSocketTextPayload;
        default:
            return kYResultWebSocketControlFrame;
    }
}

YResult YWebSocketInputStream::waitForData(double timeoutSeconds) {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        // In these cases the next read has a result without needing the source: a stored failure,
        // a control announcement, or the end of a frame with no payload left. Waiting on the
        // source could then block for nothing.
        if (m_failure < 0 || m_controlPending || (m_frameState != kWaitingForHeader && m_remaining == 0))
            return kYResultOK;
        // Only the pointer is taken under the lock; the wait runs without it, so that cancel can
        // get in from another thread.
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    return source->waitForData(timeoutSeconds);
}

void YWebSocketInputStream::cancel() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        source = m_source;
    }
    if (source)
        source->cancel();
    YInputStream::cancel();
}

YSmartPtr<MRunLoopSource> YWebSocketInputStream::runLoopSource() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        source = m_source;
    }
    // A source that can be read now (bytes buffered in a wrapping stream) may never make its
    // descriptor ready again: let the run loop poll this stream instead.
    if (!source || waitForData(0.0) != kYResultWouldBlockRead)
        return nullptr;
    return source->runLoopSource();
}

YSmartPtr<YStream> YWebSocketInputStream::substream() {
    YLocker locker(streamLock());
    return YSmartPtr<YStream>(m_source.get());
}

YSmartPtr<MStreamSocketInfo> YWebSocketInputStream::socketInfo() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        source = m_source;
    }
    return yStreamSocketInfo(source.get());
}

void YWebSocketInputStream::frameInfo(int32_t* outOpcode, uint64_t* outRemaining) {
    YLocker locker(streamLock());
    if (outOpcode)
        *outOpcode = m_opcode;
    if (outRemaining)
        *outRemaining = m_remaining;
}

YWebSocketInputStream::FrameState YWebSocketInputStream::frameState() {
    YLocker locker(streamLock());
    return m_frameState;
}

void YWebSocketInputStream::readFramesAsync(YRunLoop* runLoop, YWebSocketFrameListener* listener) {
    YSmartPtr<YInputStreamAsyncReader> reader;
    uint8_t* chunk;
    {
        YLocker locker(streamLock());
        m_frameListener = listener;
        if (!m_asyncReader)
            m_asyncReader = YInputStreamAsyncReader::reader();
        // Allocated once and reused. The listener gets a pointer into this buffer, not a copy.
        if (!m_chunk)
            m_chunk = YMutableData::dataWithLength(kChunkLength);
        reader = m_asyncReader;
        chunk = m_chunk->mutableBytes();
        m_chunkCount = 0;
    }
    // The reader stores each byte count in m_chunkCount, from where onFrameChunk picks it up.
    reader->readFromStream(this, runLoop, chunk, kChunkLength, &m_chunkCount,
                           ySelector(this, &YWebSocketInputStream::onFrameChunk).get());
}

void YWebSocketInputStream::stopReadingFrames() {
    YSmartPtr<YInputStreamAsyncReader> reader;
    {
        YLocker locker(streamLock());
        reader = m_asyncReader;
    }
    if (reader)
        reader->stop();
}

void YWebSocketInputStream::onFrameChunk(YResult result) {
    YSmartPtr<YWebSocketInputStream> self(this);  // the listener may release the last other holder
    YSmartPtr<YWebSocketFrameListener> listener;
    int32_t opcode;
    uint64_t count;
    bool final;
    const uint8_t* chunk;
    {
        YLocker locker(streamLock());
        listener = m_frameListener;
        chunk = m_chunk->mutableBytes();
        // A continuation is reported under the opcode of the message it belongs to, so a listener
        // does not see opcode 0 once a data frame has come.
        opcode = m_opcode == kOpcodeContinuation ? m_lastDataOpcode : m_opcode;
        count = m_chunkCount;
        // Waiting for a header means that the frame was read to its end, and m_fin that it closed
        // its message. Would-block is left out because between frames both still describe the
        // previous one.
        final = m_frameState == kWaitingForHeader && m_fin && result != kYResultWouldBlockRead;
    }
    // The two codes only name the kind of payload, which the listener already gets as the opcode,
    // so it sees them as success.
    if (result == kYResultWebSocketControlFrame || result == kYResultWebSocketTextPayload)
        result = kYResultOK;
    if (listener)
        listener->perform(result, opcode, chunk, count, final);
}
