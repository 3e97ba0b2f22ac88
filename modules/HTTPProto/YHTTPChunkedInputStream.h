#pragma once

#include <cstdint>

#include "foundation/MStreamSocketInfo.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

// Removes the HTTP/1.1 chunked transfer coding from the bytes of a source stream and hands out only
// the chunk data.
//
// Wire layout decoded (bytes from a peer, untrusted):
//   chunk      = size [ ";" extension | " " ... ] (CRLF | LF)  data  CRLF
//   last-chunk = "0" [ extension ] (CRLF | LF)
//   trailer    = *( field-line (CRLF | LF) )  (CRLF | LF)      -- fields are read and dropped
// The size is hexadecimal, up to 2^63 - 1; a larger one answers -4. A size line or trailer line
// longer than kMaxLineLength bytes answers -602, a trailer section longer than kMaxTrailerLength
// bytes -1, a size line without digits or with a stray byte before its end -1, missing CR LF after
// the data -1.
//
// Reads go to the source in blocks into a small buffer, but never past the end of the body: each
// source read asks for at most the number of bytes that any well-formed rest of the body must still
// have (the rest of the current chunk, its CR LF and the shortest possible last chunk and trailer
// end). So the bytes that follow the body (the next response on a kept-alive connection) stay in
// the source.
//
// read answers 0 with the count of data bytes, -102 when the source has nothing and no byte was
// taken during the call (0 with count 0 when only framing bytes were taken), -103 once the whole
// body including its trailer end was read. A framing error or the source ending before the body
// did (-6: a cut body is never a clean end) is sticky: bytes decoded before it in the same call are
// handed out first with 0, and the next read and every later one answer the error. Other source
// failures (-2, -3, socket errors) are passed on as they come, with the same rule for bytes
// decoded before them; the decoder keeps its place.
//
// Threads: one reader at a time; the stream's own recursive mutex guards the decoder and is held
// while the source is read, never while the source is waited on.
//
// Slots: YInputStream's, with waitForData(double), read and runLoopSource overridden; no own slots;
// MSubstreamInfo answers the source.
Y_STATICS(YHTTPChunkedInputStream);

class YHTTPChunkedInputStream final
    : public YInheritsImplements1<YInputStream,
                                  MSubstreamInfo,
                                  YHTTPChunkedInputStream_statics::typeNameVal> {
public:
    // Decoder states.
    enum State : int32_t {
        kSizeDigits = 0,     // hexadecimal digits of a size line
        kSizeExtension = 1,  // the rest of a size line, skipped up to its line end
        kSizeLineEnd = 2,    // LF after the CR of a size line
        kChunkData = 3,      // data bytes
        kChunkEndCR = 4,     // CR after the data
        kChunkEndLF = 5,     // LF after that CR
        kTrailerLine = 6,    // a trailer field line (or the empty line ending the body)
        kTrailerLineLF = 7,  // LF after the CR of a trailer line
        kDone = 8,           // body complete
    };

    // Longest size or trailer line, bytes before its LF; longest trailer section, bytes.
    static constexpr uint64_t kMaxLineLength = 16384;
    static constexpr uint64_t kMaxTrailerLength = 65536;

    YHTTPChunkedInputStream();
    ~YHTTPChunkedInputStream() override;
    YHTTPChunkedInputStream(const YHTTPChunkedInputStream&) = delete;
    YHTTPChunkedInputStream& operator=(const YHTTPChunkedInputStream&) = delete;

    static YSmartPtr<YHTTPChunkedInputStream> streamWithSource(YInputStream* source);

    // Keeps the source (retained, replacing a previous one) and starts decoding a new body from it.
    // Always 0.
    [[nodiscard]] YResult setSourceStream(YInputStream* source);

    using YInputStream::waitForData;
    // 0 at once when the body ended, an error is pending or decoded bytes are buffered; -3 once
    // cancelled; -1 without a source; else the source's wait for the same time-out.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // The source's run-loop source.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // MSubstreamInfo: the source (retained), or null.
    YSmartPtr<YStream> substream() override;
    // The socket details of the source chain, or null.
    YSmartPtr<MStreamSocketInfo> socketInfo();

    // True once the body, trailer included, has been read.
    bool isAtEnd();
    State state();

private:
    // Takes framing and data bytes out of m_buffer. Answers 0 to go on, 1 when the caller's buffer
    // is full or the body ended, or an error code (made sticky by the caller). Lock held.
    YResult decodeBuffered(uint8_t* destination, uint64_t maxLength, uint64_t* copied);
    // The most bytes the source may be asked for now without reading past the body. Lock held.
    uint64_t safeReadLength() const;

    YRecursiveMutex m_lock;
    YSmartPtr<YInputStream> m_source;
    State m_state = kSizeDigits;
    bool m_lastChunk = false;
    bool m_sizeHasDigits = false;
    uint64_t m_size = 0;        // size being collected
    uint64_t m_remaining = 0;   // data bytes left in the current chunk
    uint64_t m_lineLength = 0;  // bytes of the current size or trailer line so far
    uint64_t m_trailerLength = 0;
    YResult m_error = 0;  // sticky failure, answered by every read once the decoded bytes are out

    static constexpr uint64_t kBufferSize = 16384;
    uint8_t m_buffer[kBufferSize];
    uint64_t m_bufferStart = 0;
    uint64_t m_bufferEnd = 0;
};
