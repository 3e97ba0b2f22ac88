#pragma once

#include <cstdint>

#include "foundation/MSubstreamInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class MStreamSocketInfo;
class YMutableData;
class YRunLoop;

// Result codes of the frame reader beyond the stream ones.
enum : YResult {
    kYResultWebSocketControlFrame = -150,  // a control frame was announced, or its payload is handed out
    kYResultWebSocketTextPayload = -151,   // text payload is handed out
};

// Frame listener of readFramesAsync: (result, opcode, chunk bytes, chunk length, final). The chunk
// bytes belong to the stream and stay valid until the next readFramesAsync.
using YWebSocketFrameListener = YSelectorOf<void(YResult, int32_t, const uint8_t*, uint64_t, bool)>;

// Reads WebSocket frames from a source stream and hands out the payload of binary frames (and of
// the continuation frames that follow them) as one continuous byte stream.
//
// Wire layout read (bytes from the peer, untrusted):
//   byte 0      bit 7 FIN, bits 4-6 RSV (ignored), bits 0-3 opcode
//   byte 1      bit 7 MASK, bits 0-6 length code
//   code 126    16-bit big-endian payload length follows
//   code 127    64-bit big-endian payload length follows (high bit must be clear)
//   MASK set    4-byte masking key follows
//   payload     XORed with key byte ((i + offset) % 4) when MASK is set
// Opcodes: 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong; 3-7 and 11-15 are treated
// like control frames.
//
// read answers:
//   0 with the count      binary payload bytes (count > 0)
//   -102                  the source has nothing now, or an empty binary frame was consumed
//   -150 with count 0     a control frame's header was decoded (the announcement)
//   -150 with the count   control payload bytes (possibly 0), after the announcement
//   -151 with the count   text payload bytes (possibly 0)
//   -1                    malformed frame: a 64-bit length with its high bit set, or a control
//                         frame (opcode 8-15) that is fragmented or longer than 125 bytes
//   -4                    an announced payload length above kMaxPayloadLength
//   other codes           the source's, unchanged (-103 end, -2, -3, socket errors)
// A malformed frame or an over-cap length is final: every later read answers it again.
//
// The reader asks the source only for the bytes of the current frame (the rest of its header, then
// at most the rest of its payload), so bytes after the frame stay in the source. Payload bytes go
// straight into the caller's buffer; nothing is allocated per frame.
//
// Threads: one reader at a time. The base's recursive stream lock guards the frame state and is
// held during read (the source read never blocks), never while waiting on the source.
//
// Slots: YInputStream's, with waitForData(double), read, cancel and runLoopSource overridden; no
// own slots. MSubstreamInfo answers the source, so the socket details are found through it.
Y_STATICS(YWebSocketInputStream);

class YWebSocketInputStream final
    : public YInheritsImplements1<YInputStream, MSubstreamInfo, YWebSocketInputStream_statics::typeNameVal> {
public:
    // Frame states.
    enum FrameState : int32_t {
        kWaitingForHeader = 0,
        kReadingBinary = 1,
        kReadingText = 2,
        kReadingControl = 3,
    };

    // Largest payload length accepted from a peer, bytes. The system's own writers send one frame
    // per write; a length above this is refused rather than waited for.
    static constexpr uint64_t kMaxPayloadLength = 64ull * 1024 * 1024;
    // Longest control payload allowed on the wire.
    static constexpr uint64_t kMaxControlPayloadLength = 125;
    // Size of a chunk of the asynchronous frame reading.
    static constexpr uint64_t kChunkLength = 8192;

    // Retains the source (may be null: every read then answers -1).
    explicit YWebSocketInputStream(YInputStream* source);
    ~YWebSocketInputStream() override;
    YWebSocketInputStream(const YWebSocketInputStream&) = delete;
    YWebSocketInputStream& operator=(const YWebSocketInputStream&) = delete;

    static YSmartPtr<YWebSocketInputStream> streamWithSource(YInputStream* source);

    using YInputStream::waitForData;
    // 0 at once when a read can make progress without the source (an announcement or an empty
    // payload pending, a sticky failure); else the source's wait for the same time-out, without the
    // lock held.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Cancels the source, then this stream.
    void cancel() override;
    // The source's run-loop source while the source has nothing buffered above it; null (polled)
    // when a read can progress now.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // MSubstreamInfo: the source (retained).
    YSmartPtr<YStream> substream() override;
    // The socket details of the source chain, or null.
    YSmartPtr<MStreamSocketInfo> socketInfo();

    // The current frame's opcode and remaining payload length; either may be null.
    void frameInfo(int32_t* outOpcode, uint64_t* outRemaining);
    FrameState frameState();

    // Message-oriented reading: keeps the listener (replacing an earlier one) and starts one
    // asynchronous read of up to kChunkLength bytes through read on `runLoop`. The listener is
    // performed once on the run loop's thread per call; call again from it for the next chunk.
    void readFramesAsync(YRunLoop* runLoop, YWebSocketFrameListener* listener);
    // Ends a pending asynchronous read without performing the listener. Run-loop thread.
    void stopReadingFrames();

private:
    // Reads the missing header bytes and decodes them. 0 when a header was decoded, else the code
    // that ends the read. Lock held.
    YResult readHeader();
    // Decodes m_header; 0 decoded, 1 more bytes needed (m_headerNeeded updated), or a failure.
    YResult parseHeader();
    void resetHeader();
    void unmask(uint8_t* bytes, uint64_t length);
    // Completion of the asynchronous read. Run-loop thread.
    void onFrameChunk(YResult result);

    YSmartPtr<YInputStream> m_source;
    FrameState m_frameState = kWaitingForHeader;
    uint8_t m_header[16] = {};
    uint32_t m_headerHeld = 0;
    uint32_t m_headerNeeded = 2;
    bool m_fin = false;
    uint64_t m_remaining = 0;
    int32_t m_opcode = 0;
    int32_t m_lastDataOpcode = 0;
    bool m_controlPending = false;
    bool m_masked = false;
    uint8_t m_maskingKey[4] = {};
    uint8_t m_keyOffset = 0;
    YResult m_failure = 0;  // sticky framing failure, or 0

    YSmartPtr<YWebSocketFrameListener> m_frameListener;
    // The chunk buffer of the asynchronous frame reading (kChunkLength bytes): made by the first
    // readFramesAsync and kept for the stream's life, since the listener's bytes point into it. A
    // stream read only through read never has one.
    YSmartPtr<YMutableData> m_chunk;
    YSmartPtr<YInputStreamAsyncReader> m_asyncReader;
    uint64_t m_chunkCount = 0;
};
