#pragma once

#include <cstdint>

#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YZLibHelper.h"

// An output stream that compresses what is written to it (raw deflate, zlib or gzip: see the
// format codes in YZLibHelper.h) and writes the compressed bytes to a destination output stream,
// at most 128 bytes per destination write. The stream carries exactly one compressed stream:
// finish ends it, after which writes fail (-130).
//
// Compression is lazy: the deflate state starts with the first write, or with finish when nothing
// was written (an empty gzip stream is 20 bytes).
//
// Threads: the compression lock (recursive, separate from the stream lock) serialises the calls;
// it is released while a destination write runs, so a slow destination does not hold it. Writes
// from several threads at once may then interleave their compressed output: callers write from one
// thread at a time. Cancel and the time-out are inherited and have no effect on the compression.
//
// Slots from 11: write, cancel and setTimeout (inherited), 14 finish.
Y_STATICS(YGZipStream);

class YGZipStream final : public YInherits<YOutputStream, YGZipStream_statics::typeNameVal> {
public:
    // Level 9, sync flush off, no destination.
    explicit YGZipStream(int32_t format);
    ~YGZipStream() override;

    static YSmartPtr<YGZipStream> streamWithFormat(int32_t format);

    // Replaces the destination (retained) under the compression lock; 0.
    [[nodiscard]] YResult setDestinationStream(YOutputStream* destination);
    // Level 0-9 for a deflate state not started yet.
    void setLevel(int32_t level);
    // When set, finish flushes (the stream stays open) instead of ending the compressed stream.
    void setSyncFlush(bool syncFlush);

    // Slot 11: compresses the bytes and writes what the compression produces. -1 for a length of 0
    // or without a destination; the first compression failure (-130 after finish); the first
    // destination failure, passed on at once (compressed bytes already written stay written).
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // Slot 14: ends the compressed stream (or flushes it, see setSyncFlush) and writes what
    // remains. 0, or the first failure; -1 without a destination.
    [[nodiscard]] virtual YResult finish();

    // The destination's share of one write: the size of the output buffer.
    static constexpr uint32_t kOutputBufferSize = 128;

private:
    // Writes `length` bytes of `bytes` (a copy of the output buffer) to the destination with the
    // compression lock released; the caller holds it once.
    YResult writeToDestination(const uint8_t* bytes, uint32_t length) Y_REQUIRES(m_compressionLock);

    YRecursiveMutex m_compressionLock;
    const int32_t m_format;
    YSmartPtr<YOutputStream> m_destination;
    YSmartPtr<YZLibHelper> m_codec;
    int32_t m_level = 9;
    bool m_syncFlush = false;
    uint8_t m_outputBuffer[kOutputBufferSize];
};
