#include "media/YRectComputer.h"

#include <emmintrin.h>

#include <cstring>

#include "foundation/YLocker.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YRegion.h"

namespace {

constexpr int64_t kBlock = 8;

// True when the 8 pixels (32 bytes) at a and b differ: two 16-byte loads, four 32-bit lanes each.
inline bool rowDiffers(const uint8_t* a, const uint8_t* b) {
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
    return _mm_movemask_epi8(_mm_and_si128(lo, hi)) != 0xFFFF;
}

}  // namespace

YRectComputer::~YRectComputer() = default;

YSmartPtr<YRectComputer> YRectComputer::rectComputer() {
    return YSmartPtr<YRectComputer>(new YRectComputer());
}

void YRectComputer::setFrame(YMediaSampleBuffer* buffer, int64_t width, int64_t height,
                             int64_t bytesPerRow) {
    YLocker locker(&m_mutex);
    m_current = YSmartPtr<YMediaSampleBuffer>(buffer);
    m_width = width;
    m_height = height;
    m_bytesPerRow = bytesPerRow;
}

void YRectComputer::keepCurrentAsPrevious() {
    m_previous = m_current;
    m_previousWidth = m_width;
    m_previousHeight = m_height;
    m_previousBytesPerRow = m_bytesPerRow;
}

int64_t YRectComputer::markChangedBlocks(const uint8_t* current, const uint8_t* previous) {
    const int64_t blocksAcross = (m_width + kBlock - 1) / kBlock;
    const int64_t blocksDown = (m_height + kBlock - 1) / kBlock;
    m_blockMap.assign(size_t(blocksAcross * blocksDown), 0);
    const int64_t stride = m_bytesPerRow / 4 * 4;
    // Pixels of the last block column that lie inside the frame (1 to 8).
    const int64_t lastColumnPixels = m_width - (blocksAcross - 1) * kBlock;
    int64_t changed = 0;
    for (int64_t r = 0; r < blocksDown; ++r) {
        const int64_t rows = r == blocksDown - 1 ? m_height - r * kBlock : kBlock;
        // An unchanged band of rows (the common case) costs one straight comparison of its rows;
        // only a band with a difference is looked at block by block.
        bool bandDiffers = false;
        for (int64_t row = 0; row < rows && !bandDiffers; ++row) {
            const int64_t offset = (r * kBlock + row) * stride;
            bandDiffers = std::memcmp(current + offset, previous + offset, size_t(m_width * 4)) != 0;
        }
        if (!bandDiffers)
            continue;
        for (int64_t c = 0; c < blocksAcross; ++c) {
            const int64_t offset = r * kBlock * stride + c * kBlock * 4;
            const uint8_t* a = current + offset;
            const uint8_t* b = previous + offset;
            const bool partial = c == blocksAcross - 1 && lastColumnPixels < kBlock;
            bool differs = false;
            for (int64_t row = 0; row < rows && !differs; ++row, a += stride, b += stride)
                differs = partial ? std::memcmp(a, b, size_t(lastColumnPixels * 4)) != 0
                                  : rowDiffers(a, b);
            if (differs) {
                m_blockMap[size_t(r * blocksAcross + c)] = 1;
                ++changed;
            }
        }
    }
    return changed;
}

YSmartPtr<YRegion> YRectComputer::changedRegion() {
    YLocker locker(&m_mutex);
    YSmartPtr<YRegion> region = YRegion::region();
    const YIntRect whole{0, 0, m_width, m_height};
    if (m_width <= 0 || m_height <= 0 || !m_current) {
        keepCurrentAsPrevious();
        return region;
    }
    // A frame whose rows do not fit its buffer is never read: reported whole and not kept.
    const bool fits = m_bytesPerRow >= m_width * 4 &&
                      m_current->length() >= uint64_t((m_height - 1) * m_bytesPerRow + m_width * 4);
    if (!fits) {
        m_current = nullptr;
        keepCurrentAsPrevious();
        region->addRect(whole);
        return region;
    }
    if (m_width != m_previousWidth || m_height != m_previousHeight ||
        m_bytesPerRow != m_previousBytesPerRow || !m_previous) {
        keepCurrentAsPrevious();
        region->addRect(whole);
        return region;
    }

    if (markChangedBlocks(m_current->bytes(), m_previous->bytes()) > 0) {
        const int64_t blocksAcross = (m_width + kBlock - 1) / kBlock;
        const int64_t blocksDown = int64_t(m_blockMap.size()) / blocksAcross;
        for (int64_t r = 0; r < blocksDown; ++r) {
            uint8_t* row = m_blockMap.data() + r * blocksAcross;
            for (int64_t c = 0; c < blocksAcross;) {
                if (!row[c]) {
                    ++c;
                    continue;
                }
                int64_t run = 0;
                while (c + run < blocksAcross && row[c + run]) {
                    row[c + run] = 0;
                    ++run;
                }
                region->addRect({c * kBlock, r * kBlock, run * kBlock, kBlock});
                c += run;
            }
        }
    }
    keepCurrentAsPrevious();
    return region;
}
