#pragma once

// The input of a fuzz target as a source stream that trickles: pieces of 1 to 7 bytes (or at least
// `minimumPiece`, which bounds the number of reads for long inputs), with -102 answered before
// every piece, then -103 for good; position() tells how far it was read. The bytes are not copied:
// they must outlive the stream.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/YInherits.h"
#include "foundation/YInputStream.h"
#include "foundation/YResult.h"

Y_STATICS(YFuzzTrickleInputStream);

class YFuzzTrickleInputStream final
    : public YInherits<YInputStream, YFuzzTrickleInputStream_statics::typeNameVal> {
public:
    YFuzzTrickleInputStream(const uint8_t* bytes, size_t size, size_t minimumPiece = 1)
        : m_bytes(bytes), m_size(size), m_minimumPiece(minimumPiece) {}

    using YInputStream::waitForData;
    YResult waitForData(double) override { return kYResultOK; }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        if (m_position == m_size)
            return kYResultEndOfStream;
        if ((m_calls++ & 1) == 0)
            return kYResultWouldBlockRead;
        uint64_t n = 1 + (m_calls % 7);
        if (n < m_minimumPiece)
            n = m_minimumPiece;
        if (n > maxLength)
            n = maxLength;
        if (n > m_size - m_position)
            n = m_size - m_position;
        std::memcpy(destination, m_bytes + m_position, n);
        m_position += n;
        if (outCount)
            *outCount = n;
        return kYResultOK;
    }
    size_t position() const { return m_position; }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_minimumPiece;
    size_t m_position = 0;
    uint64_t m_calls = 0;
};
