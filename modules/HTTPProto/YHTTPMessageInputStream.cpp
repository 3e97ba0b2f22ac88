/*
 * Reads HTTP messages one after another from a source stream, and is itself an input stream that
 * hands out bytes it holds before asking the source. readAsync starts or continues a message; when
 * the held bytes do not suffice, readMore fetches a chunk and onReadCompleted feeds it to the
 * parser, until the head or the whole message can be announced to listeners. Each announcement
 * ends the reading, and the next readAsync call resumes it. Parser and buffer state change under
 * streamLock in the methods ending in Locked; the Step they choose is carried out by perform after
 * the lock is released.
 */
#include "modules/HTTPProto/YHTTPMessageInputStream.h"

#include <algorithm>
#include <cstring>

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"

namespace {

constexpr const char* kHTTPMessageInputStreamTag = "YHTTPMessageInputStream";

}  // namespace

YHTTPMessageInputStream::YHTTPMessageInputStream(YInputStream* source, Kind kind)
    : m_kind(kind), m_source(source), m_buffer(YMutableData::dataWithCapacity(kInitialBufferCapacity)) {
    // The buffer serves the connection's whole life: its room is kept, not given back and taken
    // again with every read.
    m_buffer->setKeepCapacity();
}

// The reader was given pointers to m_chunk and m_chunkCount and a selector on this object, so it
// is stopped before they go away.
YHTTPMessageInputStream::~YHTTPMessageInputStream() {
    if (m_asyncReader)
        m_asyncReader->stop();
}

YSmartPtr<YHTTPMessageInputStream> YHTTPMessageInputStream::streamWithSource(YInputStream* source,
                                                                             Kind kind) {
    return YSmartPtr<YHTTPMessageInputStream>(new YHTTPMessageInputStream(source, kind));
}

// Called once per announcement: first for the head, again for the body, then for the next message.
// Bytes already held are parsed first, and the source is read only when they are used up without
// an announcement.
void YHTTPMessageInputStream::readAsync(YRunLoop* runLoop) {
    Step step;
    YResult code = 0;
    {
        YLocker locker(streamLock());
        m_runLoop = runLoop;
        // m_headOnly being false here means that the head has already been announced.
        if (m_message && !m_headOnly && m_message->isComplete()) {
            // Announced at its head and complete there (no body): the next message begins.
            m_message = nullptr;
            m_headOnly = true;
        }
        if (!m_message) {
            m_message = m_kind == kRequest ? YHTTPMessage::emptyRequestMessage()
                                           : YHTTPMessage::emptyResponseMessage();
            // The cached objects are dropped when the next message begins, not when the last one
            // ends, so request() and response() still answer after advanceLocked has let go of
            // m_message.
            m_request = nullptr;
            m_response = nullptr;
        }
        // feedLocked is given the start of the buffer and removes taken bytes from there, so bytes
        // already consumed by read have to be gone first.
        compactLocked();
        if (m_buffer->length() > 0)
            step =
                feedLocked(static_cast<const uint8_t*>(m_buffer->bytes()), m_buffer->length(), true, &code);
        else
            step = kReadMore;
    }
    perform(step, code);
}

// fromBuffer says that bytes points into m_buffer: what the parser took is then removed from its
// front. For a fresh chunk it is the rest that gets stored: if the head ends after 60 of 100
// bytes, 40 are appended for later.
YHTTPMessageInputStream::Step YHTTPMessageInputStream::feedLocked(const uint8_t* bytes,
                                                                  uint64_t length,
                                                                  bool fromBuffer,
                                                                  YResult* outCode) {
    uint64_t taken = 0;
    YResult result = m_message->appendBytes(bytes, length, &taken, m_headOnly);
    // Parse failures go to the head listeners, even when they happen in the body. m_message stays,
    // and as its failure is final, bytes fed to it later fail the same way.
    if (result < 0) {
        *outCode = result;
        return kHeadListeners;
    }
    // Keeps length - taken from wrapping below zero.
    taken = std::min(taken, length);
    if (fromBuffer) {
        m_buffer->removeBytesInRange(0, taken);
    } else if (taken < length) {
        compactLocked();
        m_buffer->appendBytes(bytes + taken, length - taken);
    }
    return advanceLocked(outCode);
}

// Works in two phases told apart by m_headOnly. Announcing the head clears it, so the next
// readAsync goes on with the body; completing the message sets it again for the next head.
YHTTPMessageInputStream::Step YHTTPMessageInputStream::advanceLocked(YResult* outCode) {
    if (m_headOnly) {
        if (!m_message->isHeadComplete())
            return kReadMore;
        m_headOnly = false;
        logMessage(kHTTPMessageInputStreamTag, this, 3, "this %p", static_cast<void*>(this));
        *outCode = 0;
        return kHeadListeners;
    }
    if (!m_message->isComplete())
        return kReadMore;
    // Rebuilt from the whole message: a head listener may have cached one without the body.
    m_request = nullptr;
    m_response = nullptr;
    // Built before m_message is cleared, because both methods convert from it.
    bool built =
        m_kind == kRequest ? static_cast<bool>(requestLocked()) : static_cast<bool>(responseLocked());
    m_headOnly = true;
    // Cleared before the listeners run, so a listener that calls readAsync starts on a new
    // message.
    m_message = nullptr;
    *outCode = built ? 0 : kYResultFail;
    return kMessageListeners;
}

// Runs without the lock, since readMore takes streamLock itself, and so do request, response and
// read when a listener calls them.
void YHTTPMessageInputStream::perform(Step step, YResult code) {
    YSmartPtr<YHTTPMessageInputStream> self(this);  // a listener may release the last other holder
    switch (step) {
        case kNothing:
            return;
        case kReadMore:
            readMore();
            return;
        case kHeadListeners:
            m_headListeners.performAll(self, code);
            return;
        case kMessageListeners:
            m_messageListeners.performAll(self, code);
            return;
    }
}

void YHTTPMessageInputStream::readMore() {
    YSmartPtr<YInputStreamAsyncReader> reader;
    YSmartPtr<YInputStream> source;
    YSmartPtr<YRunLoop> runLoop;
    {
        YLocker locker(streamLock());
        if (bufferedLocked() > 0)
            return;  // the next reader's bytes
        if (!m_asyncReader)
            m_asyncReader = YInputStreamAsyncReader::reader();
        // Local references keep the three objects alive while the read is started outside the
        // lock.
        reader = m_asyncReader;
        source = m_source;
        runLoop = m_runLoop;
        // Reset so that a read ending without a count is not taken to have delivered the previous
        // chunk again.
        m_chunkCount = 0;
    }
    // Reported to the listeners because readAsync returns nothing that could carry the failure.
    if (!source || !runLoop) {
        perform(kHeadListeners, kYResultFail);
        return;
    }
    reader->readFromStream(source.get(), runLoop.get(), m_chunk, kChunkLength, &m_chunkCount,
                           ySelector(this, &YHTTPMessageInputStream::onReadCompleted).get());
}

void YHTTPMessageInputStream::onReadCompleted(YResult result) {
    Step step;
    YResult code = result;
    {
        YLocker locker(streamLock());
        uint64_t count = std::min<uint64_t>(m_chunkCount, kChunkLength);
        // An end of stream that brought bytes is treated as data: with 20 bytes they are parsed,
        // with 0 the code goes to the head listeners. Other failures go there too, whether head or
        // body was being read.
        if (result < 0 && !(result == kYResultEndOfStream && count > 0)) {
            step = kHeadListeners;
        } else if (!m_message) {
            step = kNothing;
        } else if (count == 0) {
            step = kReadMore;
        } else {
            step = feedLocked(m_chunk, count, false, &code);
            // Bytes that came with the end of the stream: what they completed is announced now;
            // the end reaches the listeners with the next read.
        }
    }
    perform(step, code);
}

void YHTTPMessageInputStream::stopReading() {
    YSmartPtr<YInputStreamAsyncReader> reader;
    {
        YLocker locker(streamLock());
        reader = m_asyncReader;
    }
    if (reader)
        reader->stop();
}

// Converts the message on the first call after its head is complete and then returns the same
// object until it is cleared. A failed conversion is not remembered, so the next call tries and
// logs again.
YSmartPtr<YHTTPRequest> YHTTPMessageInputStream::requestLocked() {
    if (m_kind != kRequest)
        return nullptr;
    if (!m_request && m_message && m_message->isHeadComplete()) {
        m_request = YHTTPRequest::requestFromMessage(m_message.get());
        if (!m_request)
            logMessage(kHTTPMessageInputStreamTag, this, 3, "failed to create request from message");
    }
    return m_request;
}

// Caches in the same way as requestLocked, for a stream of responses.
YSmartPtr<YHTTPResponse> YHTTPMessageInputStream::responseLocked() {
    if (m_kind != kResponse)
        return nullptr;
    if (!m_response && m_message && m_message->isHeadComplete()) {
        m_response = YHTTPResponse::responseFromMessage(m_message.get());
        if (!m_response)
            logMessage(kHTTPMessageInputStreamTag, this, 3, "failed to create response from message");
    }
    return m_response;
}

YSmartPtr<YHTTPRequest> YHTTPMessageInputStream::request() {
    YLocker locker(streamLock());
    return requestLocked();
}

YSmartPtr<YHTTPResponse> YHTTPMessageInputStream::response() {
    YLocker locker(streamLock());
    return responseLocked();
}

// Bytes before m_bufferStart have been handed out already: a length of 10 with a start of 4 leaves
// 6.
uint64_t YHTTPMessageInputStream::bufferedLocked() const {
    return m_buffer->length() - m_bufferStart;
}

// Moves an index instead of the bytes, which keeps many small reads cheap. Once everything is
// handed out, both values return to 0 and the room is used from the front again.
void YHTTPMessageInputStream::consumeLocked(uint64_t n) {
    m_bufferStart += n;
    if (m_bufferStart >= m_buffer->length()) {
        m_buffer->setLength(0);
        m_bufferStart = 0;
    }
}

void YHTTPMessageInputStream::compactLocked() {
    if (m_bufferStart == 0)
        return;
    m_buffer->removeBytesInRange(0, m_bufferStart);
    m_bufferStart = 0;
}

// Overwrites the buffer from its front, so it may be called only when no unread bytes are held and
// m_source is set.
YResult YHTTPMessageInputStream::fillLocked() {
    m_bufferStart = 0;
    m_buffer->setLength(kReadAheadLength);  // within the kept room: no allocation, nothing cleared
    uint64_t count = 0;
    YResult result = m_source->read(m_buffer->mutableBytes(), kReadAheadLength, &count);
    count = std::min(count, kReadAheadLength);
    // Bytes that came with the end of the stream are handed out first; the end follows with the
    // next read, which asks the source again.
    if (result < 0 && !(result == kYResultEndOfStream && count > 0))
        count = 0;
    // Cuts the buffer back from the full read-ahead length to what really arrived; otherwise
    // leftover content would be handed out as data.
    m_buffer->setLength(count);
    // A successful read of no bytes becomes kYResultWouldBlockRead, so kYResultOK from here means
    // that there is something to hand out.
    if (count == 0)
        return result < 0 ? result : kYResultWouldBlockRead;
    return kYResultOK;
}

YResult YHTTPMessageInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        // Small reads go through the read-ahead buffer, so several of them can share one source
        // read. A request of kReadAheadLength or more goes straight to the source, without the
        // extra copy.
        if (bufferedLocked() == 0 && maxLength > 0 && maxLength < kReadAheadLength && m_source) {
            // The source read never blocks, so it may run under the lock like the buffer's use.
            // Its codes (-102 nothing yet, -103 the end, ...) are the caller's expected outcomes.
            const YResult filled = fillLocked();
            if (filled < 0)
                return filled;
        }
        uint64_t held = bufferedLocked();
        if (held > 0) {
            // Held bytes go out first to keep the stream's order, and a read is not topped up from
            // the source: with 10 held and 100 asked for, it returns 10.
            uint64_t n = std::min(held, maxLength);
            memcpy(destination, static_cast<const uint8_t*>(m_buffer->bytes()) + m_bufferStart, n);
            consumeLocked(n);
            if (outCount)
                *outCount = n;
            // Counted when handed out, not when read ahead, so bytes still in the buffer are not
            // included.
            addBytesRead(n);
            return kYResultOK;
        }
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    uint64_t count = 0;
    YResult result = source->read(destination, maxLength, &count);
    if (outCount)
        *outCount = count;
    if (result >= 0)
        addBytesRead(count);
    return result;
}

YResult YHTTPMessageInputStream::waitForData(double timeoutSeconds) {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        // Held bytes have already left the source, which may have nothing more to signal, so
        // waiting on it could block although data is ready.
        if (bufferedLocked() > 0)
            return kYResultOK;
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    return source->waitForData(timeoutSeconds);
}

void YHTTPMessageInputStream::cancel() {
    YInputStream::cancel();
    YSmartPtr<YInputStream> source;
    {
        // The lock covers only the copying of the reference; the source is cancelled after it is
        // released.
        YLocker locker(streamLock());
        source = m_source;
    }
    if (source)
        source->cancel();
}

YSmartPtr<MRunLoopSource> YHTTPMessageInputStream::runLoopSource() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        // The source's readiness says nothing about bytes held here, so there is no run loop
        // source until they have been read.
        if (bufferedLocked() > 0)
            return nullptr;
        source = m_source;
    }
    return source ? source->runLoopSource() : nullptr;
}

YSmartPtr<YStream> YHTTPMessageInputStream::substream() {
    YLocker locker(streamLock());
    return YSmartPtr<YStream>(m_source.get());
}

YSmartPtr<MStreamSocketInfo> YHTTPMessageInputStream::socketInfo() {
    YSmartPtr<YInputStream> source;
    {
        YLocker locker(streamLock());
        source = m_source;
    }
    return yStreamSocketInfo(source.get());
}

// The count holds for the moment of the call; another thread's read can change it once the lock is
// released.
uint64_t YHTTPMessageInputStream::bufferedLength() {
    YLocker locker(streamLock());
    return bufferedLocked();
}
