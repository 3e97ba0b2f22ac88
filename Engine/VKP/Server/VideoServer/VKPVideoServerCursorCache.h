#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YBitmap;

// The agent's copy of the viewer's cursor-image cache: N numbered slots, each holding an image
// and its hot spot, evicted least recently used first. The viewer keeps the same slot numbers, so
// a hit is sent as the slot alone.
//
// Threads: every operation takes the cache's own recursive mutex.
Y_STATICS(VKPVideoServerCursorCache);

class VKPVideoServerCursorCache final : public YInherits<YObject, VKPVideoServerCursorCache_statics::typeNameVal> {
public:
    // slots >= 1.
    explicit VKPVideoServerCursorCache(int64_t slots);
    ~VKPVideoServerCursorCache() override;
    VKPVideoServerCursorCache(const VKPVideoServerCursorCache&) = delete;
    VKPVideoServerCursorCache& operator=(const VKPVideoServerCursorCache&) = delete;

    // The first slot holding an equal image with this hot spot (marked used), or -1.
    int64_t lookup(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY);
    // Stores the image in the least recently used slot (the first on ties) and answers it.
    int64_t insert(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY);
    int64_t slotCount() const { return static_cast<int64_t>(m_slots.size()); }

    // Both present, same size and format, and the same visible bytes of every row (row padding is
    // ignored).
    static bool bitmapsEqual(YBitmap* a, YBitmap* b);

private:
    struct Slot {
        YSmartPtr<YBitmap> bitmap;
        int64_t hotSpotX = -1;
        int64_t hotSpotY = -1;
        int64_t stamp = 1;
    };
    YRecursiveMutex m_mutex;
    std::vector<Slot> m_slots;
    int64_t m_clock = 1;
};
