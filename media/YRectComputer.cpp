#include "media/YRectComputer.h"

#include <algorithm>
#include <cstring>

#include "foundation/YLocker.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YRectComputerPrivate.h"
#include "media/YRegion.h"

#if YMEDIA_HAVE_X86_KERNELS
#include <immintrin.h>
#endif

namespace yrect {

namespace {

// The block's pixels below `words` (1 to 8) compared word by word.
inline bool wordsDiffer(const uint8_t* a, const uint8_t* b, int64_t words) {
    bool differs = false;
    for (int64_t i = 0; i < words; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + i * 4, 4);
        std::memcpy(&y, b + i * 4, 4);
        differs |= x != y;
    }
    return differs;
}

// The last block when the width is not a multiple of 8, for the SIMD kernels: only its pixels
// inside the row are read.
inline int64_t markTail(const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map) {
    const int64_t c = width / kBlock, words = width % kBlock;
    if (words == 0)
        return 0;
    if (!map[c])
        map[c] = wordsDiffer(a + c * kBlock * 4, b + c * kBlock * 4, words);
    return map[c] == 0;
}

int64_t markRowPlain(const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map) {
    const int64_t blocks = (width + kBlock - 1) / kBlock;
    int64_t unmarked = 0;
    for (int64_t c = 0; c < blocks; ++c) {
        if (!map[c])
            map[c] =
                wordsDiffer(a + c * kBlock * 4, b + c * kBlock * 4, std::min(kBlock, width - c * kBlock));
        unmarked += map[c] == 0;
    }
    return unmarked;
}

#if YMEDIA_HAVE_X86_KERNELS

// Two 16-byte loads a side, four 32-bit lanes each.
inline bool blockRowDiffersSSE2(const uint8_t* a, const uint8_t* b) {
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
    return _mm_movemask_epi8(_mm_and_si128(lo, hi)) != 0xFFFF;
}

int64_t markRowSSE2(const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map) {
    const int64_t full = width / kBlock;
    int64_t unmarked = 0;
    for (int64_t c = 0; c < full; ++c) {
        if (!map[c])
            map[c] = blockRowDiffersSSE2(a + c * kBlock * 4, b + c * kBlock * 4);
        unmarked += map[c] == 0;
    }
    return unmarked + markTail(a, b, width, map);
}

__attribute__((target("avx2"), always_inline)) inline bool blockRowDiffersAVX2(const uint8_t* a,
                                                                               const uint8_t* b) {
    const __m256i equal = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    return _mm256_movemask_epi8(equal) != -1;
}

__attribute__((target("avx2"))) int64_t markRowAVX2(const uint8_t* a,
                                                    const uint8_t* b,
                                                    int64_t width,
                                                    uint8_t* map) {
    const int64_t full = width / kBlock;
    int64_t unmarked = 0;
    int64_t c = 0;
    // Four blocks none of which is marked yet (the whole of a band's first differing row) are
    // compared and marked at once.
    for (; c + 4 <= full; c += 4) {
        uint32_t marks;
        std::memcpy(&marks, map + c, 4);
        if (marks == 0) {
            const uint8_t* pa = a + c * kBlock * 4;
            const uint8_t* pb = b + c * kBlock * 4;
            // A kilobyte ahead on both sides: each band's row is a new stream 8 rows below the
            // last, which the processor's own prefetching picks up late. A prefetch past the
            // frame never faults.
            _mm_prefetch(reinterpret_cast<const char*>(pa + 1024), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pb + 1024), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pa + 1088), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pb + 1088), _MM_HINT_T0);
            marks = uint32_t(blockRowDiffersAVX2(pa, pb)) |
                    uint32_t(blockRowDiffersAVX2(pa + 32, pb + 32)) << 8 |
                    uint32_t(blockRowDiffersAVX2(pa + 64, pb + 64)) << 16 |
                    uint32_t(blockRowDiffersAVX2(pa + 96, pb + 96)) << 24;
            std::memcpy(map + c, &marks, 4);
            unmarked += 4 - __builtin_popcount(marks);
            continue;
        }
        for (int64_t k = c; k < c + 4; ++k) {
            if (!map[k])
                map[k] = blockRowDiffersAVX2(a + k * kBlock * 4, b + k * kBlock * 4);
            unmarked += map[k] == 0;
        }
    }
    for (; c < full; ++c) {
        if (!map[c])
            map[c] = blockRowDiffersAVX2(a + c * kBlock * 4, b + c * kBlock * 4);
        unmarked += map[c] == 0;
    }
    return unmarked + markTail(a, b, width, map);
}

#endif

}  // namespace

int64_t markRow(ymedia::Kernel kernel, const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map) {
#if YMEDIA_HAVE_X86_KERNELS
    if (kernel == ymedia::Kernel::kAVX2)
        return markRowAVX2(a, b, width, map);
    if (kernel == ymedia::Kernel::kSSE2)
        return markRowSSE2(a, b, width, map);
#endif
    return markRowPlain(a, b, width, map);
}

}  // namespace yrect

namespace {

using yrect::kBlock;

// A run of changed blocks in a block row: first block column and count.
struct BlockRun {
    int64_t column, count;
    bool operator==(const BlockRun&) const = default;
};

// The runs of marked bytes in the map row of `blocks` bytes, left to right.
void appendRuns(const uint8_t* map, int64_t blocks, std::vector<BlockRun>* runs) {
    constexpr uint64_t kAllMarked = 0x0101010101010101ull;
    int64_t c = 0;
    while (c < blocks) {
        const void* found = std::memchr(map + c, 1, size_t(blocks - c));
        if (!found)
            return;
        c = static_cast<const uint8_t*>(found) - map;
        int64_t end = c + 1;
        for (uint64_t word; end + 8 <= blocks; end += 8) {
            std::memcpy(&word, map + end, 8);
            if (word != kAllMarked)
                break;
        }
        while (end < blocks && map[end])
            ++end;
        runs->push_back({c, end - c});
        c = end;
    }
}

// Unites rectangles given in any number into one region in O(n log n): uniting each into one
// growing region would cost its rectangle count every time, and a screen of small scattered
// changes (a scrolled page of text) gives thousands. Rectangles are united in pairs, pairs of
// pairs and so on, as the carries of a binary counter; pixman's banded form of a union does not
// depend on the order.
class RegionBuilder {
public:
    void add(const YIntRect& rect) {
        m_pieces.push_back({YRegion::regionWithRect(rect), 0});
        while (m_pieces.size() >= 2 && m_pieces.back().rank == m_pieces[m_pieces.size() - 2].rank) {
            Piece& below = m_pieces[m_pieces.size() - 2];
            below.region->addRegion(m_pieces.back().region.get());
            ++below.rank;
            m_pieces.pop_back();
        }
    }

    void uniteInto(YRegion* region) {
        for (size_t i = m_pieces.size(); i-- > 1;)
            m_pieces[i - 1].region->addRegion(m_pieces[i].region.get());
        if (!m_pieces.empty())
            region->addRegion(m_pieces[0].region.get());
        m_pieces.clear();
    }

private:
    struct Piece {
        YSmartPtr<YRegion> region;
        int rank;  // the piece unites 2^rank rectangles
    };
    std::vector<Piece> m_pieces;
};

}  // namespace

YRectComputer::~YRectComputer() = default;

YSmartPtr<YRectComputer> YRectComputer::rectComputer() {
    return YSmartPtr<YRectComputer>(new YRectComputer());
}

void YRectComputer::setFrame(YMediaSampleBuffer* buffer, int64_t width, int64_t height, int64_t bytesPerRow) {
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

void YRectComputer::addChangedBlocks(YRegion* region, const uint8_t* current, const uint8_t* previous) {
    const ymedia::Kernel kernel = ymedia::fastestKernel();
    const int64_t blocksAcross = (m_width + kBlock - 1) / kBlock;
    const int64_t blocksDown = (m_height + kBlock - 1) / kBlock;
    m_blockMap.resize(size_t(blocksAcross * blocksDown));
    const int64_t stride = m_bytesPerRow / 4 * 4;
    const size_t rowBytes = size_t(m_width * 4);
    // The runs of the block rows from pendingTop on, all alike: they go into the region as one
    // rectangle a run once a block row differs, which unites to the same pixels as a rectangle a
    // run and block row, for a fraction of the unions.
    std::vector<BlockRun> pending, runs;
    int64_t pendingTop = 0, pendingRows = 0;
    RegionBuilder builder;
    auto flush = [&] {
        for (const BlockRun& run : pending)
            builder.add({run.column * kBlock, pendingTop * kBlock, run.count * kBlock, pendingRows * kBlock});
    };
    for (int64_t r = 0; r < blocksDown; ++r) {
        uint8_t* map = m_blockMap.data() + r * blocksAcross;
        std::memset(map, 0, size_t(blocksAcross));
        const int64_t rows = r == blocksDown - 1 ? m_height - r * kBlock : kBlock;
        const uint8_t* a = current + r * kBlock * stride;
        const uint8_t* b = previous + r * kBlock * stride;
        // Rows unchanged across the frame (the common case) cost one straight comparison each;
        // from the first row that differs the blocks still unmarked are compared, until none is.
        int64_t row = 0;
        for (; row < rows && std::memcmp(a, b, rowBytes) == 0; ++row, a += stride, b += stride) {
        }
        int64_t unmarked = blocksAcross;
        for (; row < rows && unmarked > 0; ++row, a += stride, b += stride)
            unmarked = yrect::markRow(kernel, a, b, m_width, map);

        runs.clear();
        if (unmarked == 0)
            runs.push_back({0, blocksAcross});
        else if (unmarked < blocksAcross)
            appendRuns(map, blocksAcross, &runs);
        if (runs != pending) {
            flush();
            pending.swap(runs);
            pendingTop = r;
            pendingRows = 0;
        }
        ++pendingRows;
    }
    flush();
    builder.uniteInto(region);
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
    addChangedBlocks(region.get(), m_current->bytes(), m_previous->bytes());
    keepCurrentAsPrevious();
    return region;
}
