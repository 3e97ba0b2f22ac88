#pragma once

#include <pixman.h>

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// A set of pixels as pixman's 32-bit region: non-overlapping rectangles in pixman's banded form,
// sorted by y, then x. Rectangles at the interface are YIntRect truncated to 32 bits inside. No
// lock: built and read by one thread and handed on only as a finished value.
Y_STATICS(YRegion);

class YRegion final : public YInherits<YObject, YRegion_statics::typeNameVal> {
public:
    YRegion();
    explicit YRegion(const YIntRect& rect);
    ~YRegion() override;

    YRegion(const YRegion&) = delete;
    YRegion& operator=(const YRegion&) = delete;

    static YSmartPtr<YRegion> region();
    static YSmartPtr<YRegion> regionWithRect(const YIntRect& rect);

    int32_t rectCount() const;
    // index below rectCount().
    YIntRect rectAtIndex(int32_t index) const;
    // Sum of width * height over the rectangles (each product in 32 bits).
    int64_t area() const;

    YSmartPtr<YRegion> regionByIntersecting(YRegion* other) const;
    YSmartPtr<YRegion> regionByIntersectingRect(const YIntRect& rect) const;
    YSmartPtr<YRegion> regionByUniting(YRegion* other) const;
    YSmartPtr<YRegion> regionByUnitingRect(const YIntRect& rect) const;
    void addRect(const YIntRect& rect);
    void addRegion(YRegion* other);

    const pixman_region32_t* pixmanRegion() const { return &m_region; }

    bool isEqual(YObject* other) override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;

private:
    struct AdoptTag {};
    // Takes the structure and its rectangle storage as they are.
    YRegion(const pixman_region32_t& region, AdoptTag);
    static YSmartPtr<YRegion> adopt(const pixman_region32_t& region);

    mutable pixman_region32_t m_region;  // pixman's readers take non-const pointers
};
