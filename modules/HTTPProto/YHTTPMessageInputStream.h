#pragma once

#include <cstdint>

#include "foundation/MSubstreamInfo.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInputStream.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YSmartPtr.h"

class MStreamSocketInfo;
class YHTTPMessage;
class YHTTPRequest;
class YHTTPResponse;
class YMutableData;
class YRunLoop;

// Reads one HTTP message head (a request or a response) from a connection on a run loop, tells its
// listeners, can go on to read a "Content-Length" body into the message, and then serves as the
// input stream of whatever follows on the connection. Bytes that came in the same source read as
// the head (a request body, the first WebSocket frames after a 101 answer) stay buffered and are
// the first bytes read hands out.
//
// Per message: reading the head -> head announced (reading pauses) -> optionally reading the body
// (readAsync again) -> message announced, and the next readAsync starts a new message with the
// buffered bytes as its beginning. A message already complete at its head (no body) is also
// replaced by a new one on the next readAsync, without a message announcement.
//
// The head limits of YHTTPMessage bound what a peer can make this stream hold: a parse failure
// (-602 long line, -1 too many lines or head bytes, -603 bad length) reaches the head listeners.
// The buffer holds at most one source read (8192 bytes from readAsync, kReadAheadLength from read)
// beyond what the parser or a reader took.
//
// read is buffered for the readers laid over the stream (a WebSocket frame reader asks for a frame
// header in pieces of a few bytes): a read of fewer than kReadAheadLength bytes from an empty
// buffer first fills the buffer with one source read of up to kReadAheadLength bytes, so many
// small frames cost one source read; a larger read goes straight to the caller's buffer.
//
// Threads: readAsync, stopReading and the listeners run on the run loop given to readAsync; the
// listeners are performed without any lock held, with the stream retained for the call. request,
// response, read and waitForData take the base's recursive stream lock, so another thread may read
// the body while no asynchronous reading is active.
//
// Slots: YInputStream's, with waitForData(double), read, cancel and runLoopSource overridden.
// MSubstreamInfo answers the source.
Y_STATICS(YHTTPMessageInputStream);

class YHTTPMessageInputStream final
    : public YInheritsImplements1<YInputStream,
                                  MSubstreamInfo,
                                  YHTTPMessageInputStream_statics::typeNameVal> {
public:
    enum Kind : int32_t {
        kResponse = 0,
        kRequest = 1,
    };
    using Listeners = YDelegateList<YSmartPtr<YHTTPMessageInputStream>, YResult>;
    using Listener = Listeners::Selector;

    static constexpr uint64_t kChunkLength = 8192;
    static constexpr uint64_t kInitialBufferCapacity = 32768;
    // Largest source read of read's read-ahead, bytes; reads of at least this go to the source
    // directly.
    static constexpr uint64_t kReadAheadLength = kInitialBufferCapacity;

    // Retains the source.
    YHTTPMessageInputStream(YInputStream* source, Kind kind);
    ~YHTTPMessageInputStream() override;
    YHTTPMessageInputStream(const YHTTPMessageInputStream&) = delete;
    YHTTPMessageInputStream& operator=(const YHTTPMessageInputStream&) = delete;

    static YSmartPtr<YHTTPMessageInputStream> streamWithSource(YInputStream* source, Kind kind);

    // Performed with (stream, 0) once a head is parsed, or (stream, code) when reading or parsing
    // fails. Fill before readAsync; run-loop thread.
    Listeners& headListeners() { return m_headListeners; }
    // Performed with (stream, 0) once a whole message is parsed and its request or response built,
    // (stream, -1) when it could not be built.
    Listeners& messageListeners() { return m_messageListeners; }

    // Starts or continues reading on `runLoop` (retained); outcomes arrive through the listeners.
    void readAsync(YRunLoop* runLoop);
    // Ends a pending source read; no listener is told.
    void stopReading();

    // The request (request streams) or response (response streams) of the current or last message,
    // built once and cached; null (logged) when it cannot be built.
    YSmartPtr<YHTTPRequest> request();
    YSmartPtr<YHTTPResponse> response();

    using YInputStream::waitForData;
    // 0 at once while bytes are buffered, else the source's wait (without the lock).
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    // Buffered bytes first (0 with the count). With an empty buffer: a read of fewer than
    // kReadAheadLength bytes fills the buffer with one source read and answers from it (the
    // source's failure, or -102 when it had nothing, unchanged); a larger one is the source's read.
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Cancels this stream, then the source.
    void cancel() override;
    // Null (polled) while bytes are buffered, else the source's.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // MSubstreamInfo: the source (retained).
    YSmartPtr<YStream> substream() override;
    // The socket details of the source chain, or null.
    YSmartPtr<MStreamSocketInfo> socketInfo();

    // Bytes received but not yet taken by the parser or a reader.
    uint64_t bufferedLength();

private:
    enum Step { kNothing, kReadMore, kHeadListeners, kMessageListeners };

    // Feeds bytes to the message; bytes it does not take go to (or stay in) the buffer. Answers what
    // to do next, with the code for the listeners. Lock held.
    Step feedLocked(const uint8_t* bytes, uint64_t length, bool fromBuffer, YResult* outCode);
    // What follows from the message's state. Lock held.
    Step advanceLocked(YResult* outCode);
    // Carries out a step outside the lock.
    void perform(Step step, YResult code);
    void readMore();
    void onReadCompleted(YResult result);
    YSmartPtr<YHTTPRequest> requestLocked();
    YSmartPtr<YHTTPResponse> responseLocked();
    // Bytes in the buffer not yet handed out. Lock held.
    uint64_t bufferedLocked() const;
    // Hands out the first n buffered bytes; the storage is kept. Lock held.
    void consumeLocked(uint64_t n);
    // Moves the bytes not yet handed out to the front of the buffer. Lock held.
    void compactLocked();
    // One source read of up to kReadAheadLength bytes into the empty buffer: 0 when bytes came,
    // else the source's code. Lock held.
    YResult fillLocked();

    Kind m_kind;
    YSmartPtr<YInputStream> m_source;
    YSmartPtr<YHTTPMessage> m_message;
    bool m_headOnly = true;
    YSmartPtr<YMutableData> m_buffer;
    // Bytes at the front of m_buffer that read has handed out already: small reads advance it
    // instead of moving the rest of the buffer each time.
    uint64_t m_bufferStart = 0;
    YSmartPtr<YHTTPRequest> m_request;
    YSmartPtr<YHTTPResponse> m_response;
    YSmartPtr<YRunLoop> m_runLoop;
    uint8_t m_chunk[kChunkLength] = {};
    uint64_t m_chunkCount = 0;
    YSmartPtr<YInputStreamAsyncReader> m_asyncReader;
    Listeners m_headListeners;
    Listeners m_messageListeners;
};
