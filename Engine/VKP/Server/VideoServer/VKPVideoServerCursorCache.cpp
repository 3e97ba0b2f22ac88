/*
 * Finds and replaces cursor images in a fixed set of slots, using a counter as the measure of age.
 * A caller looks an image up first and inserts it only on a miss; both calls stamp the slot they
 * pick with the next counter value.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServerCursorCache.h"

#include <cstring>
#include <mutex>

#include "media/YBitmap.h"

VKPVideoServerCursorCache::VKPVideoServerCursorCache(int64_t slots)
    : m_slots(static_cast<size_t>(slots < 1 ? 1 : slots)) {}

VKPVideoServerCursorCache::~VKPVideoServerCursorCache() = default;

int64_t VKPVideoServerCursorCache::lookup(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        // An empty slot holds a null bitmap, which never compares equal, so it cannot be a hit.
        if (slot.hotSpotX == hotSpotX && slot.hotSpotY == hotSpotY && bitmapsEqual(slot.bitmap.get(), bitmap)) {
            slot.stamp = ++m_clock;
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

int64_t VKPVideoServerCursorCache::insert(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // Unused slots keep stamp 1 and fill first. With three slots, inserts get stamps 2, 3, 4; a
    // hit on slot 0 makes it 5, so slot 1 goes next.
    size_t oldest = 0;
    for (size_t i = 1; i < m_slots.size(); ++i)
        if (m_slots[i].stamp < m_slots[oldest].stamp)
            oldest = i;
    Slot& slot = m_slots[oldest];
    slot.bitmap = bitmap;
    slot.hotSpotX = hotSpotX;
    slot.hotSpotY = hotSpotY;
    slot.stamp = ++m_clock;
    return static_cast<int64_t>(oldest);
}

bool VKPVideoServerCursorCache::bitmapsEqual(YBitmap* a, YBitmap* b) {
    if (!a || !b)
        return false;
    const YIntSize size = a->size();
    const YIntSize other = b->size();
    if (size.width != other.width || size.height != other.height || a->format() != b->format())
        return false;
    const int64_t rowBytes = size.width * a->bytesPerPixel();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* rowA = a->rowPointer(y);
        const uint8_t* rowB = b->rowPointer(y);
        // Two missing rows count as equal and end the comparison.
        if (!rowA || !rowB)
            return rowA == rowB;
        if (std::memcmp(rowA, rowB, static_cast<size_t>(rowBytes)) != 0)
            return false;
    }
    return true;
}
