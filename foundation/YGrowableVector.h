#pragma once

#include <bit>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "foundation/YMemory.h"

// Storage policy of the framework's growable vectors (array slots, the bucket vectors of
// dictionaries and sets, delegate lists). It runs whenever a vector's count changes to a new value.
//
// With kYGrowthPowerOfTwo the wanted capacity is the smallest power of two that is at least 8 and at
// least the count; the vector is reallocated to it when the current capacity is too small, or when
// the wanted capacity is less than half the current one and kYGrowthKeepCapacity is clear. Without
// kYGrowthPowerOfTwo the capacity equals the count (0 frees the vector). New slots are not cleared.
enum : uint8_t {
    kYGrowthPowerOfTwo = 1,
    kYGrowthKeepCapacity = 2,
};

// The capacity the policy leaves a vector of `capacity` slots with once its count becomes `count`.
inline uint64_t yGrowableCapacity(uint64_t capacity, uint64_t count, uint8_t flags) {
    if (!(flags & kYGrowthPowerOfTwo))
        return count;
    // A count above 2^63 has no power of two to grow to; no vector of pointers gets near it.
    if (count > (uint64_t{1} << 63))
        std::abort();
    // Smallest power of two that is at least 8 and at least count.
    const uint64_t wanted = count <= 8 ? 8 : uint64_t{1} << (64 - std::countl_zero(count - 1));
    if (capacity < count || (wanted < (capacity >> 1) && !(flags & kYGrowthKeepCapacity)))
        return wanted;
    return capacity;
}

// Applies the policy to a vector of trivially copyable elements: `items` and `capacity` are updated
// in place, the entries below min(old capacity, new capacity) are kept. Heap exhaustion is fatal:
// callers write to the new slots right after growing.
template <class E>
void yResizeGrowable(E*& items, uint64_t& capacity, uint64_t count, uint8_t flags) {
    static_assert(std::is_trivially_copyable_v<E>, "vectors are moved with realloc");
    uint64_t wanted = yGrowableCapacity(capacity, count, flags);
    if (wanted == capacity)
        return;
    if (wanted == 0) {
        yFree(items);
        items = nullptr;
        capacity = 0;
        return;
    }
    if (wanted > SIZE_MAX / sizeof(E))
        std::abort();
    void* block = items ? yRealloc(items, static_cast<size_t>(wanted) * sizeof(E))
                        : yMalloc(static_cast<size_t>(wanted) * sizeof(E));
    if (!block)
        std::abort();
    items = static_cast<E*>(block);
    capacity = wanted;
}
