#pragma once

#include <cstdint>
#include <vector>

// Writes an H.264 bit string most significant bit first: fixed-width fields, the exp-Golomb codes
// ue(v) and se(v), NAL unit headers and RBSP trailing bits. Whole 32-bit words are stored in
// big-endian order as they fill; finish() stores the partial last word. Emulation-prevention bytes
// are not inserted: whoever puts the bytes in a stream does that.
//
// Not locked: one header is built on one thread.
class H264BitWriter {
public:
    H264BitWriter();

    H264BitWriter(const H264BitWriter&) = delete;
    H264BitWriter& operator=(const H264BitWriter&) = delete;

    // The low n bits of value, n from 0 to 32; higher bits of value are ignored.
    void putBits(uint32_t value, int n);
    // ue(v): k = floor(log2(v + 1)) zero bits, then v + 1 in k + 1 bits.
    void putUE(uint32_t v);
    // se(v) as ue(2v - 1) for v > 0 and ue(-2v) otherwise.
    void putSE(int32_t v);
    void putNALHeader(uint32_t nalRefIdc, uint32_t nalUnitType);
    // A 1 bit, then 0 bits up to the next byte boundary.
    void rbspTrailingBits();
    // 1 bits up to the next byte boundary (cabac_alignment_one_bit).
    void alignWithOnes();

    uint32_t bitCount() const { return m_bits; }
    bool byteAligned() const { return m_bits % 8 == 0; }
    // Stores the partial last word and answers the (bitCount + 7) / 8 bytes written; the writer is
    // left empty.
    std::vector<uint8_t> finish();

private:
    void storeWord(uint32_t word);

    std::vector<uint8_t> m_bytes;  // whole words so far, big-endian
    uint64_t m_pending = 0;        // the low m_pendingBits bits are not stored yet (fewer than 32)
    int m_pendingBits = 0;
    uint32_t m_bits = 0;
};
