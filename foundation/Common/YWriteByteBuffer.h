#pragma once

#include <cstdint>

#include "foundation/YOutputStream.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableData;

// Builds binary messages in memory: raw bytes and zigzag base-128 varints.
//
// Varint layout (the one integer form of the wire formats built here and read by
// YReadByteBuffer):
//   u = (v << 1) ^ (v >> 63)          signed 64-bit v to unsigned u: 0, -1, 1, -2 ... -> 0, 1, 2, 3 ...
//   7 bits of u per byte, least significant group first; bit 7 (0x80) is set on every byte
//   but the last. 1 to 10 bytes:
//     0 -> 00   -1 -> 01   1 -> 02   63 -> 7E   -64 -> 7F   64 -> 80 01   300 -> D8 04
//     INT64_MAX -> FE FF FF FF FF FF FF FF FF 01
//
// A collecting writer keeps the first kInlineCapacity bytes inside the object, so messages of up
// to that size cost no heap allocation beyond the writer itself. The first write that would pass
// that size moves everything, once and for good, to a YMutableData that grows by its own policy.
//
// A writer made over a stream passes every write straight to it and collects nothing: bytes()
// answers null and length() 0.
//
// No lock of its own: one thread at a time (the inherited stream lock guards only the cancel flag
// and the time-out, and cancel has no effect on the writes).
//
// Slots from 11: write, cancel, setTimeout (the last two inherited).
Y_STATICS(YWriteByteBuffer);

class YWriteByteBuffer final : public YInherits<YOutputStream, YWriteByteBuffer_statics::typeNameVal> {
public:
    // Bytes held inside the object before the first heap growth.
    static constexpr uint64_t kInlineCapacity = 2048;
    // The longest varint: ceil(64 / 7) bytes.
    static constexpr uint64_t kMaxVarintLength = 10;
    // The most a collecting writer holds (the limit of every growable vector); a longer run of
    // zeros is refused with -4.
    static constexpr uint64_t kMaxCollectedLength = uint64_t{1} << 63;

    // A collecting writer, empty.
    YWriteByteBuffer();
    // A writer that passes every write to the stream (retained for the writer's life). A null
    // stream makes a collecting writer.
    explicit YWriteByteBuffer(YOutputStream* stream);
    ~YWriteByteBuffer() override;

    static YSmartPtr<YWriteByteBuffer> writeByteBuffer();
    static YSmartPtr<YWriteByteBuffer> writeByteBufferWithStream(YOutputStream* stream);

    YWriteByteBuffer(const YWriteByteBuffer&) = delete;
    YWriteByteBuffer& operator=(const YWriteByteBuffer&) = delete;

    // Appends the bytes; a null source appends that many zero bytes. 0 in memory (-4 for zeros past
    // kMaxCollectedLength); over a stream, the stream's first negative code (bytes taken before it
    // stay written).
    [[nodiscard]] YResult writeBytes(const void* source, uint64_t length);
    // Appends the zigzag varint of the value; 0, or the failing code of the stream, reported once.
    [[nodiscard]] YResult writeVarint(int64_t value);

    // The bytes collected so far: the inline buffer, or the spill data's storage. Valid until the
    // next write. Null (and length 0) for a writer over a stream.
    const uint8_t* bytes();
    uint64_t length();

    // Slot 11: writeBytes, answering its result.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;

private:
    // Leaves inline mode: the inline bytes go to new spill data, which takes every later write.
    void spill();

    bool m_inline = true;
    uint8_t m_inlineBytes[kInlineCapacity];
    uint64_t m_inlineLength = 0;
    YSmartPtr<YMutableData> m_spillData;
    YSmartPtr<YOutputStream> m_targetStream;  // only for a writer made over a stream
};
