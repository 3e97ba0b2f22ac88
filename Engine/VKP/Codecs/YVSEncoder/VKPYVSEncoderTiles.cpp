// The encoder's working core: tile records, dirty marking, classification, budget, tile codes and
// the tile cache. Everything here runs on the encoder's thread and allocates nothing per tile.
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSTileScanPrivate.h"
#include "foundation/YAssert.h"
#include "foundation/YLogger.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"

namespace {

constexpr const char* kVKPYVSEncoderTilesTag = "YVSEncoder";
constexpr int32_t kVKPYVSEncoderTilesDebug = 3;

constexpr uint8_t kTypeBlack = 0;
constexpr uint8_t kTypeWhite = 1;
constexpr uint8_t kTypeSolid = 2;
constexpr uint8_t kTypeBlackWhite = 3;
constexpr uint8_t kTypeTwoColour = 4;
constexpr uint8_t kTypeDCT = 7;
constexpr uint8_t kTypeLinked = 8;

constexpr uint32_t kWhite = 0xFFFFFF;

void storeRGB(uint32_t rgb, uint8_t* out) {
    out[0] = static_cast<uint8_t>(rgb >> 16);
    out[1] = static_cast<uint8_t>(rgb >> 8);
    out[2] = static_cast<uint8_t>(rgb);
}

uint32_t bucketOf(uint32_t hash) {
    return (hash ^ (hash >> 16)) & 0xFFFF;
}

// A digest of a tile's 384 coefficient bytes: equal blocks give equal digests. It only spreads the
// cache index over its slots (a lookup still compares the coefficients), so each process keeps to
// the form its processor runs.
uint64_t digestPlain(const int16_t (&blocks)[3][64]) {
    uint64_t words[48];
    std::memcpy(words, blocks, sizeof words);
    uint64_t h[4] = {1, 2, 3, 4};
    for (int32_t i = 0; i < 48; i += 4)
        for (int32_t j = 0; j < 4; ++j)
            h[j] = (h[j] ^ words[i + j]) * 0x9E3779B97F4A7C15u;
    return h[0] ^ std::rotl(h[1], 16) ^ std::rotl(h[2], 32) ^ std::rotl(h[3], 48);
}

// With 256-bit registers: four lanes of eight 32-bit sums, each step an exclusive-or and a multiply
// by an odd constant of its own, folded to 64 bits and mixed.
__attribute__((target("avx2"))) uint64_t digestAVX2(const int16_t (&blocks)[3][64]) {
    const __m256i* v = reinterpret_cast<const __m256i*>(blocks);
    const __m256i k[4] = {_mm256_set1_epi32(static_cast<int32_t>(0x9E3779B1u)),
                          _mm256_set1_epi32(static_cast<int32_t>(0x85EBCA77u)),
                          _mm256_set1_epi32(static_cast<int32_t>(0xC2B2AE3Du)),
                          _mm256_set1_epi32(static_cast<int32_t>(0x27D4EB2Fu))};
    __m256i h[4];
    for (int32_t j = 0; j < 4; ++j)
        h[j] = _mm256_mullo_epi32(_mm256_loadu_si256(v + j), k[j]);
    for (int32_t i = 4; i < 12; ++i)
        h[i % 4] = _mm256_mullo_epi32(_mm256_xor_si256(h[i % 4], _mm256_loadu_si256(v + i)), k[i % 4]);
    const __m256i all = _mm256_xor_si256(_mm256_xor_si256(h[0], h[1]), _mm256_xor_si256(h[2], h[3]));
    const __m128i half = _mm_xor_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    uint64_t x =
        static_cast<uint64_t>(_mm_cvtsi128_si64(half)) ^ static_cast<uint64_t>(_mm_extract_epi64(half, 1));
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDu;
    return x ^ (x >> 29);
}

uint64_t digestOf(const int16_t (&blocks)[3][64]) {
    static const bool avx2 = yvsHasAVX2();
    return avx2 ? digestAVX2(blocks) : digestPlain(blocks);
}

constexpr int32_t kDigestSlotBits = std::countr_zero(VKPYVSEncoder::kDigestSlots);
static_assert(VKPYVSEncoder::kDigestSlots == 1u << kDigestSlotBits);

// The index slot of a coefficient digest within a bucket.
uint32_t slotOf(uint64_t digest, uint32_t bucket) {
    return static_cast<uint32_t>(((digest ^ (uint64_t{bucket} << 32)) * 0x9E3779B97F4A7C15u) >>
                                 (64 - kDigestSlotBits));
}

// count records of a plain type, every byte set to fill (or left as they come for a fill of -1);
// null when the memory cannot be had. The arrays are tens of megabytes that an encoder touches in
// full on its first frames: aligned to 2 MiB and advised into huge pages, that first touch costs a
// few page faults instead of one per 4 KiB (where the system keeps huge pages for those who ask,
// the advice is all it takes).
template <typename T>
YVSLargeArray<T> yvsLargeArray(size_t count, int fill) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t bytes = count * sizeof(T);
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, bytes) != 0)
        return nullptr;
    // Whole huge pages only: the tail stays in small pages, so that no more is resident than the
    // array takes.
    if (bytes >= kHugePage)
        (void)madvise(memory, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    if (fill >= 0)
        std::memset(memory, fill, bytes);
    return YVSLargeArray<T>(static_cast<T*>(memory));
}

// x + w without overflow: saturates at INT64_MAX.
int64_t endOf(int64_t x, int64_t w) {
    int64_t end = 0;
    return __builtin_add_overflow(x, w, &end) ? INT64_MAX : end;
}

// The part of a rectangle inside a width x height frame; false when nothing is left.
bool clipRect(const YIntRect& r, int64_t width, int64_t height, YIntRect* out) {
    if (r.width <= 0 || r.height <= 0)
        return false;
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min(endOf(r.x, r.width), width), y1 = std::min(endOf(r.y, r.height), height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

}  // namespace

bool YVSCachePolicy::afterFrame(uint32_t hits, uint32_t misses, double time) {
    if (on) {
        if (hits == 0 || misses == 0)
            return false;
        if (static_cast<float>(misses) / static_cast<float>(hits) > 0.5f) {
            if (timer == 0) {
                timer = time;
            } else if (time - timer > 1.0) {
                timer = time;
                on = false;
            }
        } else {
            timer = 0;
        }
        return false;
    }
    if (time - timer > 5.0) {
        on = true;
        timer = 0;
        return true;
    }
    return false;
}

bool VKPYVSEncoder::allocateGrid() {
    const size_t count = static_cast<size_t>(m_tilesAcross) * m_tilesDown;
    m_tiles = yvsLargeArray<YVSTileState>(count, 0xFF);
    // Coefficients are read only once entered: they need no filling, and their pages come as
    // entering reaches them.
    m_entries = yvsLargeArray<YVSCacheEntry>(kCacheEntries, 0);
    m_entryCoefficients = yvsLargeArray<YVSCacheCoefficients>(kCacheEntries, -1);
    if (!m_tiles || !m_entries || !m_entryCoefficients)
        return false;
    for (size_t i = 0; i < count; ++i)
        m_tiles[i].previousDirty = 0;
    m_rowPending.reset(new uint8_t[m_tilesDown]());
    m_markedBounds = Bounds();
    m_markedRects.clear();
    m_skipCount = 0;
    m_frameCounter = 0;

    m_rowDigests.reset(new uint64_t[m_tilesAcross]());
    m_digestHeads.reset(new int32_t[kDigestSlots]);
    std::fill_n(m_digestHeads.get(), kDigestSlots, -1);
    m_generation = 0;
    m_nextPosition = 0;
    m_entryCount = 0;
    return true;
}

void VKPYVSEncoder::markAllTilesDirty(bool now) {
    if (now) {
        const size_t count = static_cast<size_t>(m_tilesAcross) * m_tilesDown;
        for (size_t i = 0; i < count; ++i)
            m_tiles[i].dirty = 1;
    }
    m_bounds = {0, 0, m_tilesAcross, m_tilesDown};
}

bool VKPYVSEncoder::tilesUnder(const YIntRect& rect, Bounds* out) const {
    YIntRect r;
    if (!clipRect(rect, m_width, m_height, &r))
        return false;
    *out = {static_cast<int32_t>(r.x / 8), static_cast<int32_t>(r.y / 8),
            static_cast<int32_t>((r.x + r.width + 7) / 8), static_cast<int32_t>((r.y + r.height + 7) / 8)};
    return true;
}

void VKPYVSEncoder::markDirtyTiles(const YIntRect* rects, uint64_t count, bool now) {
    for (uint64_t i = 0; i < count; ++i) {
        Bounds b;
        if (!tilesUnder(rects[i], &b))
            continue;
        for (int32_t ty = b.firstRow; ty < b.endRow && now; ++ty)
            for (int32_t tx = b.firstColumn; tx < b.endColumn; ++tx)
                tile(tx, ty).dirty = 1;
        if (m_bounds.firstColumn < 0) {
            m_bounds = b;
        } else {
            m_bounds.firstColumn = std::min(m_bounds.firstColumn, b.firstColumn);
            m_bounds.firstRow = std::min(m_bounds.firstRow, b.firstRow);
            m_bounds.endColumn = std::max(m_bounds.endColumn, b.endColumn);
            m_bounds.endRow = std::max(m_bounds.endRow, b.endRow);
        }
    }
}

void VKPYVSEncoder::markDirtyRow(int32_t ty, const FramePixels& frame) {
    YVSTileState* row = &m_tiles[static_cast<size_t>(ty) * m_tilesAcross];
    if (frame.allDirty) {
        for (int32_t tx = 0; tx < m_tilesAcross; ++tx)
            row[tx].dirty = 1;
        return;
    }
    for (uint64_t i = 0; i < frame.rectCount; ++i) {
        Bounds b;
        if (!tilesUnder(frame.rects[i], &b) || ty < b.firstRow || ty >= b.endRow)
            continue;
        for (int32_t tx = b.firstColumn; tx < b.endColumn; ++tx)
            row[tx].dirty = 1;
    }
}

void VKPYVSEncoder::lockForClassification(YMediaSample* sample) {
    if (auto* locking = yQuery<MMediaSampleBufferLocking>(sample->buffer()))
        locking->lock();
}

void VKPYVSEncoder::unlockAfterClassification() {
    if (m_previousSample)
        if (auto* locking = yQuery<MMediaSampleBufferLocking>(m_previousSample->buffer()))
            locking->unlock();
}

inline void VKPYVSEncoder::tileRows(int32_t tx,
                                    int32_t ty,
                                    const uint8_t* pixels,
                                    int64_t pitch,
                                    const uint8_t* rows[8]) const {
    const uint8_t* first = pixels + (8 * ty) * pitch + 32 * static_cast<int64_t>(tx);
    const int32_t ch = std::min(8, m_height - 8 * ty);
    for (int32_t y = 0; y < ch; ++y)
        rows[y] = first + y * pitch;
}

// Tiles ahead of the one being classified whose payload is asked for (see classifyDirtyRow).
constexpr int32_t kPayloadDistance = 4;

void VKPYVSEncoder::classifyDirtyRow(int32_t ty, const FramePixels& frame) {
    YVSTileState* row = &m_tiles[static_cast<size_t>(ty) * m_tilesAcross];
    // A whole DCT tile whose transform waits for the next one, so that both go through together.
    int32_t waiting = -1;
    const uint8_t* rows[2][8];
    for (int32_t tx = m_bounds.firstColumn; tx < m_bounds.endColumn; ++tx) {
        // A tile a few ahead that was a DCT tile the last time will likely be one again, and its
        // transform writes the whole payload: its lines asked for to be written (the records are
        // far larger than the caches, and a store to a line that is not there waits for it).
        if (tx + kPayloadDistance < m_bounds.endColumn) {
            const YVSTileState& ahead = row[tx + kPayloadDistance];
            if (ahead.dirty == 1 && (ahead.type == kTypeDCT || ahead.type == kTypeLinked)) {
                const char* lines = reinterpret_cast<const char*>(&ahead.payload);
                for (size_t i = 0; i < sizeof ahead.payload; i += 64)
                    __builtin_prefetch(lines + i, 1);
            }
        }
        if (row[tx].dirty != 1)
            continue;
        const bool left = classifyTile(tx, ty, frame.pixels, frame.pitch, frame.previous, m_previousPitch);
        row[tx].dirty = 0;
        if (!left)
            continue;
        if (waiting < 0) {
            waiting = tx;
            continue;
        }
        tileRows(waiting, ty, frame.pixels, frame.pitch, rows[0]);
        tileRows(tx, ty, frame.pixels, frame.pitch, rows[1]);
        yvsTransformTwoFullTilesAVX2(rows[0], rows[1], m_quant, row[waiting].payload.blocks,
                                     row[tx].payload.blocks);
        waiting = -1;
    }
    if (waiting >= 0) {
        tileRows(waiting, ty, frame.pixels, frame.pitch, rows[0]);
        yvsTransformFullTileAVX2(rows[0], m_quant, row[waiting].payload.blocks);
    }
}

YResult VKPYVSEncoder::classifyDirtyTiles(YMediaSample* sample, const uint8_t* pixels, int64_t pitch) {
    lockForClassification(sample);
    const FramePixels frame = {
        pixels, pitch, m_previousSample ? m_previousSample->buffer()->bytes() : nullptr, nullptr, 0, false};
    for (int32_t ty = m_bounds.firstRow; ty < m_bounds.endRow; ++ty)
        classifyDirtyRow(ty, frame);
    unlockAfterClassification();
    return kYResultOK;
}

bool VKPYVSEncoder::classifyTile(int32_t tx,
                                 int32_t ty,
                                 const uint8_t* pixels,
                                 int64_t pitch,
                                 const uint8_t* previous,
                                 int64_t previousPitch) {
    YVSTileState& t = tile(tx, ty);
    const int32_t cw = std::min(8, m_width - 8 * tx), ch = std::min(8, m_height - 8 * ty);
    t.forcedType = 0xFE;
    const bool compare = previous && t.previousDirty;
    const bool hashing = m_cachePolicy.on;
    const uint8_t* first = pixels + (8 * ty) * pitch + 32 * static_cast<int64_t>(tx);
    const uint8_t* firstBefore =
        compare ? previous + (8 * ty) * previousPitch + 32 * static_cast<int64_t>(tx) : nullptr;
    // Whole tiles go straight to their 256-bit forms where the processor has them.
    const bool wide = cw == 8 && ch == 8 && m_wholeTilesAVX2;
    YVSTileScan scan;
    if (wide)
        yvsScanWholeTileAVX2(first, pitch, firstBefore, previousPitch, hashing, &scan);
    else
        yvsScanTile(first, pitch, firstBefore, previousPitch, cw, ch, hashing, &scan);
    const bool changed = scan.changed;
    const uint32_t a = scan.a, b = scan.b, colourA = scan.colourA, colourB = scan.colourB;
    const int32_t colours = scan.colours;
    const uint8_t* mask = scan.mask;
    t.hash = hashing ? (a % 65521) + (b % 65521) * 65536 : 1;
    if (compare && !changed && m_frameCounter != 0 && !m_invalidate)
        return false;

    t.frameNumber = m_frameCounter;
    t.done = 0;
    if (colours == 1) {
        if (colourA == kWhite) {
            t.type = kTypeWhite;
        } else if (colourA == 0) {
            t.type = kTypeBlack;
        } else {
            t.type = kTypeSolid;
            storeRGB(colourA, t.payload.bytes);
        }
    } else if (colours == 2 && (colourA == 0 || colourA == kWhite) && (colourB == 0 || colourB == kWhite)) {
        t.type = kTypeBlackWhite;
        for (int32_t y = 0; y < 8; ++y)
            t.payload.bytes[y] = colourA == kWhite ? static_cast<uint8_t>(~mask[y]) : mask[y];
    } else if (colours == 2) {
        t.type = kTypeTwoColour;
        storeRGB(colourA, t.payload.bytes);
        storeRGB(colourB, t.payload.bytes + 3);
        std::memcpy(t.payload.bytes + 6, mask, 8);
    } else {
        t.type = kTypeDCT;
        t.sent = 0;
        if (wide)
            return true;
        const uint8_t* rows[8];
        tileRows(tx, ty, pixels, pitch, rows);
        yvsTransformTile(*m_kernels, rows, cw, ch, m_quant, t.payload.blocks);
    }
    return false;
}

bool VKPYVSEncoder::rowHasPending(int32_t ty) const {
    const YVSTileState* row = &m_tiles[static_cast<size_t>(ty) * m_tilesAcross];
    for (int32_t tx = 0; tx < m_tilesAcross; ++tx)
        if (row[tx].done == 0)
            return true;
    return false;
}

void VKPYVSEncoder::updateRowPending() {
    for (int32_t ty = 0; ty < m_tilesDown; ++ty) {
        // Only a classification makes a tile not done, and it runs inside the dirty bounds: a row
        // without pending tiles elsewhere stays so.
        if (!m_rowPending[ty] && (ty < m_bounds.firstRow || ty >= m_bounds.endRow))
            continue;
        m_rowPending[ty] = rowHasPending(ty);
    }
}

void VKPYVSEncoder::markPreviousDirty(const YIntRect* rects, uint64_t count) {
    // The marks follow from the rectangles alone: the same rectangles as last time (a stream of
    // full changes, say) leave them as they are.
    if (count == m_markedRects.size() &&
        (count == 0 || std::memcmp(rects, m_markedRects.data(), count * sizeof *rects) == 0))
        return;
    m_markedRects.assign(rects, rects + count);
    // Marks exist only inside the box of the last ones set (none while its first row is -1).
    for (int32_t ty = std::max(m_markedBounds.firstRow, 0); ty < m_markedBounds.endRow; ++ty)
        for (int32_t tx = m_markedBounds.firstColumn; tx < m_markedBounds.endColumn; ++tx)
            tile(tx, ty).previousDirty = 0;
    m_markedBounds = Bounds();
    for (uint64_t i = 0; i < count; ++i) {
        YIntRect r;
        if (!clipRect(rects[i], m_width, m_height, &r))
            continue;
        const int64_t c0 = (r.x + 7) / 8, c1 = (r.x + r.width - 1) / 8;
        const int64_t r0 = (r.y + 7) / 8, r1 = (r.y + r.height - 1) / 8;
        if (c0 > c1 || r0 > r1)
            continue;
        for (int64_t ty = r0; ty <= r1; ++ty)
            for (int64_t tx = c0; tx <= c1; ++tx)
                tile(static_cast<int32_t>(tx), static_cast<int32_t>(ty)).previousDirty = 1;
        Bounds& m = m_markedBounds;
        m.firstColumn = m.firstColumn < 0 ? static_cast<int32_t>(c0) : std::min(m.firstColumn, static_cast<int32_t>(c0));
        m.firstRow = m.firstRow < 0 ? static_cast<int32_t>(r0) : std::min(m.firstRow, static_cast<int32_t>(r0));
        m.endColumn = std::max(m.endColumn, static_cast<int32_t>(c1) + 1);
        m.endRow = std::max(m.endRow, static_cast<int32_t>(r1) + 1);
    }
}

std::vector<YIntRect> VKPYVSEncoder::pendingRects() const {
    std::vector<YIntRect> out;
    auto notDone = [this](int32_t tx, int32_t ty) {
        return m_tiles[static_cast<size_t>(ty) * m_tilesAcross + tx].done == 0;
    };
    for (int32_t top = 0; top < m_tilesDown;) {
        if (!m_rowPending[top]) {
            ++top;
            continue;
        }
        int32_t bottom = top;
        while (bottom < m_tilesDown && m_rowPending[bottom])
            ++bottom;
        for (int32_t left = 0; left < m_tilesAcross;) {
            auto columnPending = [&](int32_t tx) {
                for (int32_t ty = top; ty < bottom; ++ty)
                    if (notDone(tx, ty))
                        return true;
                return false;
            };
            if (!columnPending(left)) {
                ++left;
                continue;
            }
            int32_t right = left;
            while (right < m_tilesAcross && columnPending(right))
                ++right;
            int32_t firstRow = bottom, lastRow = top;
            for (int32_t ty = top; ty < bottom; ++ty)
                for (int32_t tx = left; tx < right; ++tx)
                    if (notDone(tx, ty)) {
                        firstRow = std::min(firstRow, ty);
                        lastRow = std::max(lastRow, ty);
                    }
            out.push_back({left, firstRow, right - left, lastRow - firstRow + 1});
            left = right;
        }
        top = bottom;
    }
    return out;
}

YResult VKPYVSEncoder::writeFrameTiles(YVSFrameWriter* frame, const FramePixels* classify) {
    if (classify)
        return writeTiles(frame, 64, classify);
    int64_t area = 0;
    for (const YIntRect& r : pendingRects())
        area += r.width * r.height;
    if (area == 0)
        return kYResultOK;
    const int32_t budget = frameBudget(static_cast<int64_t>(m_tilesAcross) * m_tilesDown, area, m_levelBudget);
    Y_RETURN_IF_FAILED(frame->writeRegion(0, 0, m_width, m_height, budget));
    return writeTiles(frame, budget, nullptr);
}

YResult VKPYVSEncoder::flushSkipRun(YVSFrameWriter* frame) {
    const uint32_t count = m_skipCount;
    m_skipCount = 0;
    return frame->writeSkip(count);
}

YResult VKPYVSEncoder::writeTiles(YVSFrameWriter* frame, int32_t budget, const FramePixels* classify) {
    m_skipCount = 0;
    // Without classification here, the region record is written already.
    bool opened = !classify;
    YResult result = kYResultOK;
    int32_t ty = 0;
    for (; ty < m_tilesDown && result >= 0; ++ty) {
        if (classify && ty >= m_bounds.firstRow && ty < m_bounds.endRow) {
            markDirtyRow(ty, *classify);
            classifyDirtyRow(ty, *classify);
            m_rowPending[ty] = rowHasPending(ty);
        }
        if (!m_rowPending[ty]) {
            m_skipCount += static_cast<uint32_t>(m_tilesAcross);
            continue;
        }
        const bool lookups = m_cachePolicy.on;
        if (lookups)
            prepareRowLookups(ty);
        bool pending = false;
        for (int32_t tx = 0; tx < m_tilesAcross; ++tx) {
            YVSTileState& t = tile(tx, ty);
            if (t.done) {
                ++m_skipCount;
                continue;
            }
            if (lookups)
                prefetchLookup(tx, ty);
            if (!opened) {
                result = frame->writeRegion(0, 0, m_width, m_height, budget);
                if (result < 0)
                    break;
                opened = true;
            }
            result = flushSkipRun(frame);
            if (result >= 0)
                result = writeTile(frame, tx, ty, budget);
            if (result < 0)
                break;
            pending = pending || !t.done;
        }
        if (result >= 0)
            m_rowPending[ty] = pending;
    }
    // The coefficients entered past the caches are ordered before anything that follows, for
    // whichever thread takes the encoder next.
    _mm_sfence();
    if (result < 0) {
        // The rows not reached are classified all the same, as when classification comes first.
        for (; classify && ty < m_bounds.endRow; ++ty) {
            if (ty < m_bounds.firstRow)
                continue;
            markDirtyRow(ty, *classify);
            classifyDirtyRow(ty, *classify);
            m_rowPending[ty] = rowHasPending(ty);
        }
        return result;
    }
    // A frame where nothing is pending has no region, and its skipped tiles go unwritten.
    return opened ? flushSkipRun(frame) : kYResultOK;
}

inline YResult VKPYVSEncoder::writeDctPass(YVSFrameWriter* frame,
                                           int32_t tx,
                                           int32_t ty,
                                           int32_t budget,
                                           bool update) {
    YVSTileState& t = tile(tx, ty);
    if ((t.type == kTypeDCT || t.type == kTypeLinked) && t.sent < 64) [[likely]] {
        int32_t sent = t.sent;
        Y_RETURN_IF_FAILED(frame->writeDCTPass(sent == 0, update, t.payload.blocks, budget, &sent, &m_huff));
        t.sent = static_cast<uint8_t>(sent);
        return kYResultOK;
    }
    return refuseDctPass(tx, ty);
}

YResult VKPYVSEncoder::writeTile(YVSFrameWriter* frame, int32_t tx, int32_t ty, int32_t budget) {
    YVSTileState& t = tile(tx, ty);
    switch (t.type) {
        case kTypeBlack:
            Y_RETURN_IF_FAILED(frame->writeBlack());
            t.done = 1;
            return kYResultOK;
        case kTypeWhite:
            Y_RETURN_IF_FAILED(frame->writeWhite());
            t.done = 1;
            return kYResultOK;
        case kTypeSolid:
            Y_RETURN_IF_FAILED(frame->writeSolid(t.payload.bytes));
            t.done = 1;
            return kYResultOK;
        case kTypeBlackWhite:
            Y_RETURN_IF_FAILED(frame->writeMask(t.payload.bytes));
            t.done = 1;
            return kYResultOK;
        case kTypeTwoColour:
            Y_RETURN_IF_FAILED(
                frame->writeTwoColour(t.payload.bytes, t.payload.bytes + 3, t.payload.bytes + 6));
            t.done = 1;
            return kYResultOK;
        case kTypeDCT:
            if (t.sent == 0 && m_cachePolicy.on) {
                const uint64_t digest = m_rowDigests[tx];
                const int32_t position = findCachedTile(tx, ty, digest);
                if (position >= 0) {
                    // The tile takes the entry's coefficients, which are equal to its own.
                    const YVSCacheEntry& e = m_entries[position];
                    t.cacheGeneration = e.generation;
                    t.sent = e.sent;
                    t.type = kTypeLinked;
                    t.cachePosition = static_cast<uint16_t>(position);
                    Y_RETURN_IF_FAILED(frame->writeCachePosition(position));
                } else {
                    t.cachePosition = static_cast<uint16_t>(m_nextPosition);
                    t.cacheGeneration = m_generation;
                    enterCachedTile(tx, ty, budget, digest);
                    Y_RETURN_IF_FAILED(writeDctPass(frame, tx, ty, budget, false));
                }
            } else {
                Y_RETURN_IF_FAILED(writeDctPass(frame, tx, ty, budget, false));
            }
            break;
        case kTypeLinked:
            // A link stays live only while the cache runs and its generation is current: the
            // stream cannot tell the viewer that the cache went off, so a viewer that entered
            // every first pass meanwhile holds other entries than ours.
            if (!m_cachePolicy.on || t.cacheGeneration != m_generation) {
                t.type = kTypeDCT;
                Y_RETURN_IF_FAILED(writeDctPass(frame, tx, ty, budget, false));
            } else {
                YVSCacheEntry& e = m_entries[t.cachePosition];
                if (e.sent > t.sent + budget) {
                    Y_RETURN_IF_FAILED(frame->writeCacheContinue());
                    t.sent = e.sent;
                } else {
                    t.type = kTypeDCT;
                    Y_RETURN_IF_FAILED(writeDctPass(frame, tx, ty, budget, true));
                    e.sent = t.sent;
                }
            }
            break;
        default:
            logMessage(kVKPYVSEncoderTilesTag, this, kVKPYVSEncoderTilesDebug,
                       "assert: @%d:%d, unknown tileType: %d.", tx, ty, t.type);
            return Y_FAIL(kYResultFail);
    }
    if (t.sent == 64)
        t.done = 1;
    return kYResultOK;
}

YResult VKPYVSEncoder::refuseDctPass(int32_t tx, int32_t ty) {
    const YVSTileState& t = tile(tx, ty);
    if (t.type != kTypeDCT && t.type != kTypeLinked) {
        logMessage(kVKPYVSEncoderTilesTag, this, kVKPYVSEncoderTilesDebug,
                   "assert: bad tile type @ ST %d:%d : %d.", tx, ty, t.type);
        return Y_FAIL(kYResultFail);
    }
    if (t.sent > 64) {
        logMessage(kVKPYVSEncoderTilesTag, this, kVKPYVSEncoderTilesDebug,
                   "assert: bad sent coeffs @ ST %d:%d : %d.", tx, ty, t.sent);
        return Y_FAIL(kYResultFail);
    }
    logMessage(kVKPYVSEncoderTilesTag, this, kVKPYVSEncoderTilesDebug, "assert: bad sent coeffs @ ST %d:%d.",
               tx, ty);
    return Y_FAIL(kYResultFail);
}

namespace {

// A tile that writeTiles looks up in the cache once the cache is on.
bool looksUp(const YVSTileState& t) {
    return !t.done && t.type == kTypeDCT && t.sent == 0;
}

// How far ahead of the tile being written (in tiles) each step of its lookup is asked for: the
// chain head, then the entry it names, then, where that entry's digest is the tile's, the
// coefficients the lookup will compare. Each step reads what the one before asked for, a few
// tiles' time after asking.
constexpr int32_t kHeadDistance = 12;
constexpr int32_t kLookupDistance = 6;
constexpr int32_t kCoefficientDistance = 2;

// Positions ahead of the next one whose chain neighbours entering asks for.
constexpr int32_t kEnterDistance = 6;

}  // namespace

void VKPYVSEncoder::prepareRowLookups(int32_t ty) {
    // The digests of the whole row, and the chain heads of its first tiles (prefetchLookup asks
    // for the others as the row goes).
    for (int32_t tx = 0; tx < m_tilesAcross; ++tx) {
        const YVSTileState& t = tile(tx, ty);
        if (!looksUp(t))
            continue;
        const uint64_t digest = digestOf(t.payload.blocks);
        m_rowDigests[tx] = digest;
        if (tx < kHeadDistance)
            __builtin_prefetch(&m_digestHeads[slotOf(digest, bucketOf(t.hash))]);
    }
}

void VKPYVSEncoder::prefetchLookup(int32_t tx, int32_t ty) {
    const int32_t width = m_tilesAcross;
    if (tx + kHeadDistance < width) {
        const YVSTileState& t = tile(tx + kHeadDistance, ty);
        if (looksUp(t))
            __builtin_prefetch(&m_digestHeads[slotOf(m_rowDigests[tx + kHeadDistance], bucketOf(t.hash))]);
    }
    if (tx + kLookupDistance < width) {
        const YVSTileState& t = tile(tx + kLookupDistance, ty);
        if (looksUp(t)) {
            const int32_t head = m_digestHeads[slotOf(m_rowDigests[tx + kLookupDistance], bucketOf(t.hash))];
            if (head >= 0)
                __builtin_prefetch(&m_entries[head]);
        }
    }
    if (tx + kCoefficientDistance < width) {
        const YVSTileState& t = tile(tx + kCoefficientDistance, ty);
        if (looksUp(t)) {
            const uint64_t digest = m_rowDigests[tx + kCoefficientDistance];
            const int32_t head = m_digestHeads[slotOf(digest, bucketOf(t.hash))];
            if (head >= 0) {
                const YVSCacheEntry& first = m_entries[head];
                if (first.digest == digest) {
                    const char* lines = reinterpret_cast<const char*>(&m_entryCoefficients[head]);
                    for (size_t i = 0; i < sizeof(YVSCacheCoefficients); i += 64)
                        __builtin_prefetch(lines + i);
                }
                // The rest of the chain is walked too: its next entry, where there is one.
                if (first.next >= 0)
                    __builtin_prefetch(&m_entries[first.next]);
            }
        }
    }
    // Entering goes through the positions in order and first takes each out of its chain: the
    // neighbours and chain head of the position a few ahead.
    const int32_t p = m_nextPosition + kEnterDistance;
    const YVSCacheEntry& x = m_entries[p < kCacheEntries ? p : p - kCacheEntries];
    if (x.listed) {
        __builtin_prefetch(&m_digestHeads[x.slot]);
        if (x.next >= 0)
            __builtin_prefetch(&m_entries[x.next]);
        if (x.previous >= 0)
            __builtin_prefetch(&m_entries[x.previous]);
    }
}

int32_t VKPYVSEncoder::findCachedTile(int32_t tx, int32_t ty, uint64_t digest) {
    const YVSTileState& t = tile(tx, ty);
    const uint32_t bucket = bucketOf(t.hash);
    // Chains run from the last entered entry back: the last equal one met is the first entered.
    int32_t found = -1;
    for (int32_t p = m_digestHeads[slotOf(digest, bucket)]; p >= 0; p = m_entries[p].next) {
        const YVSCacheEntry& x = m_entries[p];
        if (x.digest == digest && bucketOf(x.hash) == bucket &&
            std::memcmp(m_entryCoefficients[p].blocks, t.payload.blocks, sizeof t.payload.blocks) == 0)
            found = p;
    }
    if (found >= 0)
        ++m_hits;
    else
        ++m_misses;
    return found;
}

void VKPYVSEncoder::unlinkDigest(int32_t position) {
    YVSCacheEntry& x = m_entries[position];
    if (!x.listed)
        return;
    if (x.previous >= 0)
        m_entries[x.previous].next = x.next;
    else
        m_digestHeads[x.slot] = x.next;
    if (x.next >= 0)
        m_entries[x.next].previous = x.previous;
    x.listed = false;
}

void VKPYVSEncoder::enterCachedTile(int32_t tx, int32_t ty, int32_t sent, uint64_t digest) {
    const YVSTileState& t = tile(tx, ty);
    const int32_t p = m_nextPosition;
    // Past the caches, whole lines at a time (the entry starts on 64 bytes, the tile's payload on
    // 32); writeTiles ends with a store fence.
    const __m128i* from = reinterpret_cast<const __m128i*>(t.payload.blocks);
    __m128i* to = reinterpret_cast<__m128i*>(m_entryCoefficients[p].blocks);
#pragma GCC unroll 24
    for (size_t i = 0; i < sizeof(YVSCacheCoefficients) / sizeof *to; ++i)
        _mm_stream_si128(to + i, _mm_load_si128(from + i));

    unlinkDigest(p);
    YVSCacheEntry& e = m_entries[p];
    e.hash = t.hash;
    e.reserved = 0;
    e.generation = m_generation;
    e.sent = static_cast<uint8_t>(std::min(sent, 64));
    e.digest = digest;
    e.slot = slotOf(digest, bucketOf(t.hash));
    int32_t& head = m_digestHeads[e.slot];
    e.previous = -1;
    e.next = head;
    if (head >= 0)
        m_entries[head].previous = p;
    head = p;
    e.listed = true;

    if (++m_nextPosition == kCacheEntries) {
        m_nextPosition = 0;
        ++m_generation;
    }
    m_entryCount = std::min(m_entryCount + 1, kCacheEntries);
}

void VKPYVSEncoder::resetCache() {
    m_nextPosition = 0;
    m_entryCount = 0;
    std::fill_n(m_digestHeads.get(), kDigestSlots, -1);
    for (int32_t p = 0; p < kCacheEntries; ++p)
        m_entries[p].listed = false;
    m_cacheResetFlag = true;
    m_resetAfterHeader = true;
}

void VKPYVSEncoder::applyCachePolicy(double time) {
    if (!m_cacheAllowed)
        return;
    if (m_cachePolicy.afterFrame(m_hits, m_misses, time))
        resetCache();
}
