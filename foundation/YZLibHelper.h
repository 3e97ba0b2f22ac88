#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YMutableData;

// Compression format codes and the window-bits argument zlib receives for each:
//
//   code  format                          window bits
//   0     raw deflate, no header/trailer  -15
//   1     zlib wrapper (RFC 1950)          15
//   2     gzip wrapper (RFC 1952)          31
//   other treated as the zlib wrapper      15
enum : int32_t {
    kYZLibFormatRaw = 0,
    kYZLibFormatZLib = 1,
    kYZLibFormatGZip = 2,
};

// zlib's flush modes, by value, for compressBufferPart (so that callers need not include zlib).
enum : int32_t {
    kYZLibNoFlush = 0,
    kYZLibSyncFlush = 2,
    kYZLibFinish = 4,
};

// Upper bound on what one inflation produces unless the caller gives another: 64 MiB. Compressed
// bytes come from peers and files; a few kilobytes can announce gigabytes (a deflate stream reaches
// ratios above 1000:1), so every inflation of outside bytes is capped.
constexpr uint64_t kYZLibDefaultOutputLimit = 64ull * 1024 * 1024;

// One inflate state and one deflate state of the system zlib, each started lazily by the first
// piecewise call in its direction and ended by the destructor (the object is the RAII owner of
// both). The states keep no buffers of the helper's: the caller's pointers and counts are copied in
// before each zlib call and copied back after it. Not locked: one thread at a time (the streams
// call it under their own locks).
//
// A state carries exactly one compressed stream in the format of its first call; later format
// codes are ignored.
//
// Results: 0 success, -103 end of the compressed stream, -131 no progress possible without more
// input or output space, -130 any other zlib failure (initialisation included).
Y_STATICS(YZLibHelper);

class YZLibHelper final : public YInherits<YObject, YZLibHelper_statics::typeNameVal> {
public:
    YZLibHelper();
    ~YZLibHelper() override;

    YZLibHelper(const YZLibHelper&) = delete;
    YZLibHelper& operator=(const YZLibHelper&) = delete;

    static YSmartPtr<YZLibHelper> helper();

    // Inflates the whole of `data` in the format into a new data (never null). Stops at the end of
    // the compressed stream (bytes after it are ignored), at the first zlib failure, when the input
    // ends before the stream does, or when the output would pass `maxLength` bytes: what was
    // produced until then stays in the data (at most maxLength bytes). outResult (optional): 0 at
    // the stream's end, -4 when the limit stopped it, -131 for input that ends early, -130 for
    // corrupt input or a failed initialisation.
    static YSmartPtr<YMutableData> inflateData(YData* data,
                                               int32_t format,
                                               uint64_t maxLength = kYZLibDefaultOutputLimit,
                                               YResult* outResult = nullptr);

    // One inflate of the zlib-wrapped bytes at `in` (inLength) into `out`, with the default window
    // and a sync flush, in a state of its own. *outLength gives the room at out and receives the
    // bytes produced. 0 when the inflate made its progress (the stream's end included), -130 for
    // any other outcome (logged with both buffers' positions before and after).
    [[nodiscard]] static YResult decompressBuffer(const void* in, uint32_t inLength, void* out,
                                                  uint32_t* outLength);

    // One inflate call from *in (inCount bytes) into *out (outCount bytes of room); on return the
    // four references are advanced past what was consumed and produced. `finish` asks zlib for a
    // sync flush (else no flush). 0, -103 at the stream's end, -131 or -130.
    [[nodiscard]] YResult decompressBufferPart(const uint8_t*& in,
                                               uint32_t& inCount,
                                               uint8_t*& out,
                                               uint32_t& outCount,
                                               bool finish,
                                               int32_t format);

    // One deflate call. in and inCount may be null (no input, e.g. to finish); when given they are
    // advanced past what was consumed, as out and outCount past what was produced. flush is one of
    // the flush modes above; level 0-9 (or -1, zlib's default) takes effect when the state starts.
    // 0, -103 once the stream is finished, -131 or -130. A failed initialisation is not retried:
    // every later call fails.
    [[nodiscard]] YResult compressBufferPart(const uint8_t** in,
                                             uint32_t* inCount,
                                             uint8_t*& out,
                                             uint32_t& outCount,
                                             int32_t flush,
                                             int32_t format,
                                             int32_t level);

    // zlib's window-bits argument for a format code (see the table above).
    static int32_t windowBitsForFormat(int32_t format);

    // Size and alignment of the opaque zlib stream records below (checked against zlib's record
    // where zlib is included).
    static constexpr uint64_t kStreamRecordSize = 112;

private:
    alignas(8) unsigned char m_inflateState[kStreamRecordSize] = {};
    bool m_inflateStarted = false;
    alignas(8) unsigned char m_deflateState[kStreamRecordSize] = {};
    bool m_deflateStarted = false;
};
