#pragma once

// The input of a fuzz target as a source stream: its bytes in pieces of at most `chunk`, with
// -102 answered before every piece, then -103 for good. The bytes are not copied: they must outlive
// the stream.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/YInherits.h"
#include "foundation/YInputStream.h"
#include "foundation/YResult.h"

Y_STATICS(YFuzzChunkedInputStream);

class YFuzzChunkedInputStream final
    : public YInherits<YInputStream, YFuzzChunkedInputStream_statics::typeNameVal> {
public:
    YFuzzChunkedInputStream(const uint8_t* bytes, size_t length, size_t chunk)
        : m_bytes(bytes), m_length(length), m_chunk(chunk > 0 ? chunk : 1) {}

    using YInputStream::waitForData;
    YResult waitForData(double) override { return m_offset < m_length ? kYResultOK : kYResultEndOfStream; }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        if (m_offset >= m_length)
            return kYResultEndOfStream;
        m_gap = !m_gap;
        if (m_gap)
            return kYResultWouldBlockRead;
        size_t n = m_length - m_offset;
        if (n > m_chunk)
            n = m_chunk;
        if (n > maxLength)
            n = static_cast<size_t>(maxLength);
        std::memcpy(destination, m_bytes + m_offset, n);
        m_offset += n;
        if (outCount)
            *outCount = n;
        return kYResultOK;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_chunk;
    size_t m_offset = 0;
    bool m_gap = false;
};
