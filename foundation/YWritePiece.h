#pragma once

#include <cstdint>

// One buffer of a gather write (YOutputStream::writeGather, YSocket::sendGather): `length` bytes
// at `bytes`, owned by the caller and valid for the call.
struct YWritePiece {
    const void* bytes;
    uint64_t length;
};

// The part of a gather write still to go, for writers that hand it on in several calls: the pieces
// from first() onwards, the first of them offset() bytes in. Each call offers a window of at most
// kWindow pieces, the first one cut to what is left of it. The pieces are the caller's.
class YWritePieceCursor {
public:
    static constexpr uint64_t kWindow = 16;

    YWritePieceCursor(const YWritePiece* pieces, uint64_t count) : m_pieces(pieces), m_count(count) {}

    // True once every byte went (empty pieces count as gone).
    bool done() {
        while (m_first < m_count && m_offset == m_pieces[m_first].length) {
            ++m_first;
            m_offset = 0;
        }
        return m_first == m_count;
    }
    // Fills `window` (kWindow entries) with what is left and answers how many entries it used; 0
    // once done.
    uint64_t window(YWritePiece* window) {
        if (done())
            return 0;
        const uint64_t offered = m_count - m_first < kWindow ? m_count - m_first : kWindow;
        for (uint64_t i = 0; i < offered; ++i)
            window[i] = m_pieces[m_first + i];
        window[0].bytes = static_cast<const uint8_t*>(window[0].bytes) + m_offset;
        window[0].length -= m_offset;
        return offered;
    }
    // Counts `sent` bytes of the last window as gone.
    void advance(uint64_t sent) {
        sent += m_offset;
        while (m_first < m_count && sent >= m_pieces[m_first].length) {
            sent -= m_pieces[m_first].length;
            ++m_first;
        }
        m_offset = m_first < m_count ? sent : 0;
    }
    uint64_t first() const { return m_first; }
    uint64_t offset() const { return m_offset; }

private:
    const YWritePiece* m_pieces;
    uint64_t m_count;
    uint64_t m_first = 0;
    uint64_t m_offset = 0;
};
