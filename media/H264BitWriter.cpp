/*
 * Packs bit fields into bytes through a 64-bit accumulator: putBits is the one way in, and the
 * code, header and alignment methods reduce to calls of it. Whenever 32 or more bits wait, the
 * oldest 32 move to m_bytes. m_bits counts what was written, so alignment and the final length
 * come from it, and finish() flushes, trims and hands out the bytes.
 */
#include "media/H264BitWriter.h"

#include <cstddef>

namespace {

// 16,384 bytes: room for any header the encoder writes without growing.
constexpr size_t kInitialBytes = 4096 * 4;

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
uint64_t lowBits(uint64_t value, int n) {
    return n >= 64 ? value : value & ((uint64_t(1) << n) - 1);
}

}  // namespace

H264BitWriter::H264BitWriter() {
    m_bytes.reserve(kInitialBytes);
}

void H264BitWriter::storeWord(uint32_t word) {
    m_bytes.push_back(uint8_t(word >> 24));
    m_bytes.push_back(uint8_t(word >> 16));
    m_bytes.push_back(uint8_t(word >> 8));
    m_bytes.push_back(uint8_t(word));
}

void H264BitWriter::putBits(uint32_t value, int n) {
    if (n <= 0)
        return;
    if (n > 32)
        n = 32;
    // At most 31 bits wait here, so 32 more still fit. With 30 waiting and n = 5, one word leaves
    // and 3 bits stay.
    m_pending = (m_pending << n) | lowBits(value, n);
    m_pendingBits += n;
    m_bits += uint32_t(n);
    if (m_pendingBits >= 32) {
        m_pendingBits -= 32;
        storeWord(uint32_t(m_pending >> m_pendingBits));
        m_pending = lowBits(m_pending, m_pendingBits);
    }
}

void H264BitWriter::putUE(uint32_t v) {
    const uint64_t code = uint64_t(v) + 1;
    // For v = 4, code is 5, k is 2 and the bits are 00 101.
    int k = 0;
    while ((code >> (k + 1)) != 0)
        ++k;
    putBits(0, k);
    // k + 1 may be 33 for the largest values: the leading 1 goes on its own.
    if (k + 1 > 32) {
        putBits(1, 1);
        putBits(uint32_t(code), 32);
    } else {
        putBits(uint32_t(code), k + 1);
    }
}

void H264BitWriter::putSE(int32_t v) {
    if (v > 0)
        putUE(uint32_t(2 * int64_t(v) - 1));
    else
        putUE(uint32_t(-2 * int64_t(v)));
}

void H264BitWriter::putNALHeader(uint32_t nalRefIdc, uint32_t nalUnitType) {
    putBits(0, 1);
    putBits(nalRefIdc, 2);
    putBits(nalUnitType, 5);
}

void H264BitWriter::rbspTrailingBits() {
    putBits(1, 1);
    if (!byteAligned())
        putBits(0, 8 - int(m_bits % 8));
}

void H264BitWriter::alignWithOnes() {
    if (!byteAligned()) {
        const int n = 8 - int(m_bits % 8);
        putBits((1u << n) - 1, n);
    }
}

std::vector<uint8_t> H264BitWriter::finish() {
    if (m_pendingBits > 0) {
        storeWord(uint32_t(m_pending << (32 - m_pendingBits)));
        m_pending = 0;
        m_pendingBits = 0;
    }
    std::vector<uint8_t> bytes = std::move(m_bytes);
    // The padded last word can bring up to three surplus bytes: 9 bits store 4 bytes and keep 2.
    bytes.resize((size_t(m_bits) + 7) / 8);
    m_bytes.clear();
    m_bits = 0;
    return bytes;
}
