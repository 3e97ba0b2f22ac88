#pragma once

#include <cstdint>

#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YZLibHelper.h"

class YMutableData;

// An input stream that decompresses what it reads from a source input stream (raw deflate, zlib or
// gzip: see the format codes in YZLibHelper.h). It decodes one compressed stream and then answers
// -103 for good; bytes after the stream's end are not read.
//
// Reading never waits and inflates straight into the caller's buffer: compressed input is fetched
// from the source in steps of at most 2048 bytes (never more than the announced content length),
// and only when the bytes fetched so far are used up.
//
//   read   0 with the bytes decoded (more may be pending), -102 when nothing could be decoded yet,
//          -103 once the compressed stream has ended (a body without a single byte, of announced
//          length 0 or ending at once, counts as an empty stream), -1 for truncated or corrupt input: the
//          announced length or the source ended before the compressed stream did, or inflate can make no
//          progress with all of it, -130 when zlib rejects the data, -4 once the output limit is passed, or
//          the source's failure code. A failing read still reports in the out count what it decoded.
//   waitForData  0 at once when decoding, the end or a failure can be reported without new input;
//          else the source's wait (outside the lock), whose end (-103) becomes 0 so that the read
//          tells a complete stream from a truncated one; -3 once cancelled.
//
// Bound: the bytes decoded over the stream's life are capped by the output limit (64 MiB unless
// set), so that a small hostile body cannot make its reader collect an unbounded amount.
//
// Threads: the decompression lock (recursive, separate from the stream lock) is held across a
// read, including the source read, but not across a wait. Cancel only sets the flag; the source is
// not cancelled.
Y_STATICS(YGUnZipStream);

class YGUnZipStream final : public YInherits<YInputStream, YGUnZipStream_statics::typeNameVal> {
public:
    // Expected length unknown (-1), nothing consumed, output limit kYZLibDefaultOutputLimit.
    explicit YGUnZipStream(int32_t format);
    ~YGUnZipStream() override;

    static YSmartPtr<YGUnZipStream> streamWithFormat(int32_t format);

    // Replaces the source (retained) under the lock; 0.
    [[nodiscard]] YResult setSourceStream(YInputStream* source);
    // The number of compressed bytes the source will deliver, or -1 when unknown. Resets the count
    // consumed and the pending-output flag; an ended stream stays ended.
    void setContentLength(int32_t length);
    // Most bytes the stream decodes in all; UINT64_MAX for no limit.
    void setOutputLimit(uint64_t limit);

    using YInputStream::waitForData;
    // Slot 14: see above.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    // Slot 15: see above.
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Slot 19: the source's run-loop source, looked up under the lock.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // Largest fetch from the source.
    static constexpr uint64_t kFetchSize = 2048;

private:
    // One inflate call from the compressed input into destination (length bytes of room).
    YResult decodeStep(uint8_t* destination, uint64_t length, uint64_t* produced);
    // Every announced compressed byte was read. Under the lock.
    bool announcedLengthConsumed() const { return m_expectedLength >= 0 && m_consumed >= m_expectedLength; }

    YRecursiveMutex m_decompressionLock;
    const int32_t m_format;
    YSmartPtr<YInputStream> m_source;
    int32_t m_expectedLength = -1;
    int64_t m_consumed = 0;
    YSmartPtr<YZLibHelper> m_codec;
    // Compressed bytes read but not yet inflated.
    YSmartPtr<YMutableData> m_compressedInput;
    // The last inflate filled the caller's buffer: more output may come without new input.
    bool m_pendingOutput = false;
    bool m_ended = false;
    // The source answered its end; a stream not ended by then is truncated.
    bool m_sourceEnded = false;
    // Some compressed byte arrived (a body without any is an empty stream).
    bool m_sawInput = false;
    // Sticky failure of the stream itself (truncated or corrupt input, limit passed), 0 until then.
    YResult m_failure = kYResultOK;
    uint64_t m_outputLimit = kYZLibDefaultOutputLimit;
    uint64_t m_decoded = 0;
};
