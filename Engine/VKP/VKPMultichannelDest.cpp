#include "Engine/VKP/VKPMultichannelDest.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Engine/VKP/VKPMultichannelWriterPrivate.h"
#include "foundation/YAssert.h"
#include "foundation/YCondition.h"
#include "foundation/YLocker.h"

namespace {

// Emptied blocks of every stream of the process beyond their own spares, and the blocks of streams
// that ended, up to kMaxSharedBlocks: a connection that opens after another one ended writes into
// memory the process already has. Its mutex is taken last, with a stream's mutex held or not.
class VKPMultichannelBlockCache {
public:
    using Block = std::unique_ptr<uint8_t[]>;

    // Never destroyed: streams may end while the process's statics are torn down.
    static VKPMultichannelBlockCache& shared() {
        static VKPMultichannelBlockCache* const cache = new VKPMultichannelBlockCache;
        return *cache;
    }
    // A kept block, or a new one.
    Block take() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!m_blocks.empty()) {
                Block block = std::move(m_blocks.back());
                m_blocks.pop_back();
                return block;
            }
        }
        return std::make_unique_for_overwrite<uint8_t[]>(VKPMultichannelDest::kBlockSize);
    }
    // Keeps the block while there is room, else frees it.
    void give(Block block) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_blocks.size() < VKPMultichannelDest::kMaxSharedBlocks)
            m_blocks.push_back(std::move(block));
    }
    uint64_t count() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_blocks.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Block> m_blocks;
};

// Appends at least this long are copied past the cache (see copyPastCache).
constexpr uint64_t kPastCacheCopyMin = 16384;

// Copies with non-temporal stores where the processor has them; the caller fences once after the
// last copy. A channel's bytes are read next by the writer's thread, as a rule on another core,
// and its blocks are reused right after that thread read them: with ordinary stores every line
// of a large append is first fetched from the other core's cache only to be overwritten, and the
// writer then fetches it back. Past the cache both copies stream through memory instead: for
// 64 KiB appends the producer's copy costs a small part of what it did, the writer's send about a
// third more, and a channel moves its bytes faster. Short appends keep ordinary stores: the writer
// reads them from the cache right away.
void copyPastCache(uint8_t* to, const uint8_t* from, uint64_t length) {
#if defined(__SSE2__)
    const uint64_t head = std::min<uint64_t>(length, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    length -= head;
    __m128i* out = reinterpret_cast<__m128i*>(to);
    const __m128i* in = reinterpret_cast<const __m128i*>(from);
    const uint64_t vectors = length / 16;
    uint64_t i = 0;
    for (; i + 4 <= vectors; i += 4) {
        const __m128i a = _mm_loadu_si128(in + i);
        const __m128i b = _mm_loadu_si128(in + i + 1);
        const __m128i c = _mm_loadu_si128(in + i + 2);
        const __m128i d = _mm_loadu_si128(in + i + 3);
        _mm_stream_si128(out + i, a);
        _mm_stream_si128(out + i + 1, b);
        _mm_stream_si128(out + i + 2, c);
        _mm_stream_si128(out + i + 3, d);
    }
    for (; i < vectors; ++i)
        _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
    std::memcpy(to + vectors * 16, from + vectors * 16, length % 16);
#else
    std::memcpy(to, from, length);
#endif
}

// Orders the non-temporal stores of copyPastCache before the stores that publish the bytes.
void fencePastCacheCopies() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

VKPMultichannelDest::VKPMultichannelDest(VKPMultichannelWake* wake, int64_t channel)
    : m_drained(new YCondition), m_wake(wake), m_channel(channel) {}

VKPMultichannelDest::~VKPMultichannelDest() {
    VKPMultichannelBlockCache& cache = VKPMultichannelBlockCache::shared();
    for (Block& block : m_blocks)
        cache.give(std::move(block));
    for (Block& block : m_spareBlocks)
        cache.give(std::move(block));
}

uint64_t VKPMultichannelDest::sharedBlockCount() {
    return VKPMultichannelBlockCache::shared().count();
}

YResult VKPMultichannelDest::appendData(const YWritePiece* pieces, uint64_t count) {
    uint64_t length = 0;
    for (uint64_t i = 0; i < count; ++i)
        length += pieces[i].length;
    // One producer at a time, so that a write's bytes stay together and the room taken below stays
    // where it is. The copy runs with the stream's mutex released: the writer's thread takes that
    // mutex for every packet and must not wait behind a copy of a whole chunk.
    YLocker producing(&m_appendLock);
    YSmartPtr<VKPMultichannelWake> wake;
    bool inPlace = false;
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        if (length == 0)
            return kYResultOK;
        wake = m_wake;
        inPlace = length >= kLendMin && count <= kMaxLentPieces && m_dataLength == 0 && m_raw.length() == 0;
    }
    if (inPlace && wake && wake->wakeSendingInPlace(this, pieces, count, length))
        return kYResultOK;
    copyIn(pieces, count, length);
    if (wake)
        wake->wake();
    return kYResultOK;
}

void VKPMultichannelDest::copyIn(const YWritePiece* pieces, uint64_t count, uint64_t length) {
    YLocker producing(&m_appendLock);
    {
        YLocker hold(&m_lock);
        // Blocks for the new bytes, and where in them each run goes. The writer only drops blocks
        // before the held bytes' end, so these stay where they are until the bytes are counted.
        const uint64_t end = m_head + m_dataLength;
        while (m_blocks.size() * kBlockSize < end + length) {
            if (m_spareBlocks.empty()) {
                m_blocks.push_back(VKPMultichannelBlockCache::shared().take());
            } else {
                m_blocks.push_back(std::move(m_spareBlocks.back()));
                m_spareBlocks.pop_back();
            }
        }
        m_targets.clear();
        for (uint64_t at = end; at < end + length;) {
            const uint64_t offset = at % kBlockSize;
            const uint64_t run = std::min(kBlockSize - offset, end + length - at);
            m_targets.push_back({m_blocks[at / kBlockSize].get() + offset, run});
            at += run;
        }
    }
    const bool pastCache = length >= kPastCacheCopyMin;
    uint64_t target = 0;
    uint64_t filled = 0;  // into m_targets[target]
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].bytes);
        uint64_t left = pieces[i].length;
        while (left > 0) {
            const Room& room = m_targets[target];
            const uint64_t step = std::min(room.length - filled, left);
            if (pastCache)
                copyPastCache(room.bytes + filled, bytes, step);
            else
                std::memcpy(room.bytes + filled, bytes, step);
            bytes += step;
            left -= step;
            filled += step;
            if (filled == room.length) {
                ++target;
                filled = 0;
            }
        }
    }
    if (pastCache)
        fencePastCacheCopies();
    YLocker hold(&m_lock);
    m_dataLength += length;
}

bool VKPMultichannelDest::lend(const YWritePiece* pieces, uint64_t count, uint64_t length) {
    YLocker hold(&m_lock);
    if (m_cancelled || m_dataLength != 0 || m_raw.length() != 0 || m_lentLength != 0 || count == 0 ||
        count > kMaxLentPieces)
        return false;
    if (count <= 2) {
        std::copy(pieces, pieces + count, m_lent);
        m_lentCount = count;
    } else {
        uint64_t head = 0;
        for (uint64_t i = 0; i + 1 < count; ++i)
            head += pieces[i].length;
        if (head > kLentHeadBytes)
            return false;
        uint8_t* at = m_lentHead;
        for (uint64_t i = 0; i + 1 < count; ++i) {
            if (pieces[i].length)
                std::memcpy(at, pieces[i].bytes, pieces[i].length);
            at += pieces[i].length;
        }
        m_lent[0] = {m_lentHead, head};
        m_lent[1] = pieces[count - 1];
        m_lentCount = 2;
    }
    m_lentLength = length;
    m_lentTaken = 0;
    return true;
}

void VKPMultichannelDest::endLending() {
    YWritePiece rest[2];
    uint64_t restCount = 0;
    uint64_t restLength = 0;
    {
        YLocker hold(&m_lock);
        Y_ASSERT(m_peeked == 0);
        // The pieces past what the pass consumed.
        uint64_t skip = m_lentTaken;
        for (uint64_t i = 0; i < m_lentCount; ++i) {
            const YWritePiece& piece = m_lent[i];
            if (skip >= piece.length) {
                skip -= piece.length;
                continue;
            }
            rest[restCount++] = {static_cast<const uint8_t*>(piece.bytes) + skip, piece.length - skip};
            restLength += piece.length - skip;
            skip = 0;
        }
        m_lentCount = 0;
        m_lentLength = 0;
        m_lentTaken = 0;
    }
    if (restLength > 0)
        copyIn(rest, restCount, restLength);
}

uint64_t VKPMultichannelDest::heldPieces(uint64_t offset, uint64_t length, YWritePiece* pieces, uint64_t maxPieces) {
    YLocker hold(&m_lock);
    Y_ASSERT(m_lentLength == 0);
    uint64_t bytes = 0;
    return blockPieces(m_head + std::min(offset, m_dataLength), m_head + std::min(offset + length, m_dataLength),
                       pieces, maxPieces, &bytes);
}

uint64_t VKPMultichannelDest::blockPieces(uint64_t first,
                                          uint64_t last,
                                          YWritePiece* pieces,
                                          uint64_t maxPieces,
                                          uint64_t* bytes) {
    uint64_t count = 0;
    *bytes = 0;
    for (uint64_t at = first; at < last && count < maxPieces;) {
        const uint64_t blockOffset = at % kBlockSize;
        const uint64_t run = std::min(kBlockSize - blockOffset, last - at);
        pieces[count++] = {m_blocks[at / kBlockSize].get() + blockOffset, run};
        at += run;
        *bytes += run;
    }
    return count;
}

void VKPMultichannelDest::wakeWriter() {
    YSmartPtr<VKPMultichannelWake> wake;
    {
        YLocker hold(&m_lock);
        wake = m_wake;
    }
    if (wake)
        wake->wake();
}

YResult VKPMultichannelDest::write(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return appendData(&piece, 1);
}

YResult VKPMultichannelDest::writeGather(const YWritePiece* pieces, uint64_t count) {
    return appendData(pieces, count);
}

YResult VKPMultichannelDest::writeRaw(const void* bytes, uint64_t length) {
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        if (length == 0)
            return kYResultOK;
        m_raw.write(bytes, length);
    }
    wakeWriter();
    return kYResultOK;
}

void VKPMultichannelDest::cancel() {
    YLocker hold(&m_lock);
    YOutputStream::cancel();
    m_cancelled = true;
    m_wake = nullptr;
    m_drained->broadcast();
}

bool VKPMultichannelDest::isCancelled() {
    YLocker hold(&m_lock);
    return m_cancelled;
}

void VKPMultichannelDest::setPriority(int32_t priority) {
    m_priority.store(priority, std::memory_order_relaxed);
}

int32_t VKPMultichannelDest::priority() {
    return m_priority.load(std::memory_order_relaxed);
}

uint64_t VKPMultichannelDest::bufferedBytes() {
    YLocker hold(&m_lock);
    return m_dataLength + (m_lentLength - m_lentTaken) + m_raw.length();
}

void VKPMultichannelDest::waitUntilBufferedBelow(uint64_t threshold, int64_t timeoutMicroseconds) {
    YLocker hold(&m_lock);
    if (m_dataLength <= threshold || m_cancelled)
        return;
    if (m_waiters == 0 || threshold < m_lowestWaitThreshold)
        m_lowestWaitThreshold = threshold;
    ++m_waiters;
    (void)m_drained->waitWithTimeout(&m_lock, timeoutMicroseconds < 0 ? 0.0 : timeoutMicroseconds / 1e6);
    --m_waiters;
}

uint64_t VKPMultichannelDest::readData(void* buffer, uint64_t capacity) {
    YLocker hold(&m_lock);
    Y_ASSERT(m_peeked == 0 && m_lentLength == 0);  // lent bytes are only peeked, by their pass
    const uint64_t count = std::min(m_dataLength, capacity);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t at = m_head; at < m_head + count;) {
        const uint64_t offset = at % kBlockSize;
        const uint64_t run = std::min(kBlockSize - offset, m_head + count - at);
        std::memcpy(out, m_blocks[at / kBlockSize].get() + offset, run);
        out += run;
        at += run;
    }
    dropData(count);
    const bool drained = hasDrainedForWaiters(count);
    hold.unlock();
    if (drained)
        m_drained->broadcast();
    return count;
}

uint64_t VKPMultichannelDest::peekData(uint64_t capacity,
                                       YWritePiece* pieces,
                                       uint64_t maxPieces,
                                       uint64_t* pieceCount) {
    YLocker hold(&m_lock);
    Y_ASSERT(m_peeked == 0);
    uint64_t count = 0;
    *pieceCount = 0;
    if (m_lentLength != 0) {
        // Lent bytes, cut where a piece ends and every kBlockSize from the peek's start, as the
        // packets are: a packet's payload then lies in at most two of them.
        const uint64_t wanted = std::min(m_lentLength - m_lentTaken, capacity);
        uint64_t skip = m_lentTaken;
        for (uint64_t i = 0; i < m_lentCount && count < wanted && *pieceCount < maxPieces; ++i) {
            const YWritePiece& piece = m_lent[i];
            if (skip >= piece.length) {
                skip -= piece.length;
                continue;
            }
            const uint8_t* bytes = static_cast<const uint8_t*>(piece.bytes) + skip;
            uint64_t left = std::min(piece.length - skip, wanted - count);
            skip = 0;
            while (left > 0 && *pieceCount < maxPieces) {
                const uint64_t run = std::min(left, kBlockSize - count % kBlockSize);
                pieces[(*pieceCount)++] = {bytes, run};
                bytes += run;
                left -= run;
                count += run;
            }
        }
        m_peeked = count;
        return count;
    }
    *pieceCount = blockPieces(m_head, m_head + std::min(m_dataLength, capacity), pieces, maxPieces, &count);
    m_peeked = count;
    return count;
}

void VKPMultichannelDest::consumeData(uint64_t count) {
    YLocker hold(&m_lock);
    if (m_lentLength != 0) {
        Y_ASSERT(count <= m_lentLength - m_lentTaken);
        m_lentTaken += std::min(count, m_lentLength - m_lentTaken);
        m_peeked = 0;
        return;
    }
    dropData(count);
    m_peeked = 0;
    const bool drained = hasDrainedForWaiters(count);
    hold.unlock();
    // Woken with the mutex released, the producers do not wait for it right away.
    if (drained)
        m_drained->broadcast();
}

void VKPMultichannelDest::dropData(uint64_t count) {
    Y_ASSERT(count <= m_dataLength);
    m_head += count;
    m_dataLength -= count;
    // Whole blocks before the first held byte are empty. A producer's room starts at the held
    // bytes' end, so it is never in one of them; with nothing held the front block stays, as the
    // next bytes go on where these ended.
    while (m_head >= kBlockSize) {
        if (m_spareBlocks.size() < kMaxSpareBlocks)
            m_spareBlocks.push_back(std::move(m_blocks.front()));
        else
            VKPMultichannelBlockCache::shared().give(std::move(m_blocks.front()));
        m_blocks.pop_front();
        m_head -= kBlockSize;
    }
}

bool VKPMultichannelDest::hasDrainedForWaiters(uint64_t count) const {
    // Waiters are woken once the lowest of their thresholds is reached, not for every packet: a
    // producer pacing at a threshold would otherwise wake once per packet. A waiter counted here is
    // already in its wait (it entered it before releasing the mutex), so a broadcast after the
    // mutex is released still reaches it.
    return count > 0 && m_waiters > 0 && m_dataLength <= m_lowestWaitThreshold;
}

uint64_t VKPMultichannelDest::readRaw(void* buffer, uint64_t capacity) {
    YLocker hold(&m_lock);
    return m_raw.read(buffer, capacity);
}

uint64_t VKPMultichannelDest::dataLength() {
    YLocker hold(&m_lock);
    return m_dataLength + (m_lentLength - m_lentTaken);
}

uint64_t VKPMultichannelDest::rawLength() {
    YLocker hold(&m_lock);
    return m_raw.length();
}

uint64_t VKPMultichannelDest::blockCount() {
    YLocker hold(&m_lock);
    return m_blocks.size();
}

uint64_t VKPMultichannelDest::spareBlockCount() {
    YLocker hold(&m_lock);
    return m_spareBlocks.size();
}
