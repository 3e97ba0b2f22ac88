#include "foundation/Common/YWriteByteBuffer.h"

#include <cstring>

#include "foundation/YData.h"

namespace {

// The varint of value into out (room for YWriteByteBuffer::kMaxVarintLength bytes); answers the
// number of bytes.
uint64_t encodeVarint(int64_t value, uint8_t* out) {
    // The shift is done unsigned: shifting a negative value left is what the zigzag map means, and
    // the arithmetic right shift spreads the sign over all 64 bits.
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    uint64_t n = 0;
    while (u > 0x7F) {
        out[n++] = static_cast<uint8_t>((u & 0x7F) | 0x80);
        u >>= 7;
    }
    out[n++] = static_cast<uint8_t>(u);
    return n;
}

}  // namespace

YWriteByteBuffer::YWriteByteBuffer() = default;

YWriteByteBuffer::YWriteByteBuffer(YOutputStream* stream)
    : m_inline(stream == nullptr), m_targetStream(stream) {}

YWriteByteBuffer::~YWriteByteBuffer() = default;

YSmartPtr<YWriteByteBuffer> YWriteByteBuffer::writeByteBuffer() {
    return YSmartPtr<YWriteByteBuffer>(new YWriteByteBuffer());
}

YSmartPtr<YWriteByteBuffer> YWriteByteBuffer::writeByteBufferWithStream(YOutputStream* stream) {
    return YSmartPtr<YWriteByteBuffer>(new YWriteByteBuffer(stream));
}

void YWriteByteBuffer::spill() {
    m_spillData = YMutableData::data();
    m_spillData->appendBytes(m_inlineBytes, m_inlineLength);
    m_inline = false;
}

YResult YWriteByteBuffer::writeBytes(const void* source, uint64_t length) {
    // Written so that a huge length cannot wrap the sum: exactly kInlineCapacity bytes still fit.
    if (m_inline && length > kInlineCapacity - m_inlineLength)
        spill();
    if (m_inline) {
        if (source)
            memcpy(m_inlineBytes + m_inlineLength, source, length);
        else
            memset(m_inlineBytes + m_inlineLength, 0, length);
        m_inlineLength += length;
        return kYResultOK;
    }
    if (m_spillData) {
        // Appended straight to the data: what a data output stream over it would do, without a
        // virtual call per varint.
        const uint64_t old = m_spillData->length();
        // Only a null source can name more bytes than memory holds; the sum must not wrap.
        if (length > kMaxCollectedLength - old)
            return Y_FAIL(kYResultOverflow);
        m_spillData->appendBytes(source, length);
        if (!source && length)
            memset(m_spillData->mutableBytes() + old, 0, length);
        return kYResultOK;
    }
    if (source)
        return m_targetStream->write(source, length);
    // Streams refuse null bytes: zeros go one at a time.
    const uint8_t zero = 0;
    for (uint64_t i = 0; i < length; ++i) {
        YResult result = m_targetStream->write(&zero, 1);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

YResult YWriteByteBuffer::writeVarint(int64_t value) {
    if (m_inline && kInlineCapacity - m_inlineLength >= kMaxVarintLength) {
        // Room for the longest form: encode in place.
        m_inlineLength += encodeVarint(value, m_inlineBytes + m_inlineLength);
        return kYResultOK;
    }
    uint8_t encoded[kMaxVarintLength];
    uint64_t n = encodeVarint(value, encoded);
    Y_RETURN_IF_FAILED(writeBytes(encoded, n));
    return kYResultOK;
}

const uint8_t* YWriteByteBuffer::bytes() {
    if (m_inline)
        return m_inlineBytes;
    return m_spillData ? static_cast<const uint8_t*>(m_spillData->bytes()) : nullptr;
}

uint64_t YWriteByteBuffer::length() {
    if (m_inline)
        return m_inlineLength;
    return m_spillData ? m_spillData->length() : 0;
}

YResult YWriteByteBuffer::write(const void* bytes, uint64_t length) {
    return writeBytes(bytes, length);
}
