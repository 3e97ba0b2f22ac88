#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

// The changed rectangles of a video frame, the "rects" attachment of a sample: a growable vector of
// YIntRect that producers append to and consumers iterate. One thread at a time.
//
// Coded record:
//   key 0  i32    count
//   key 1  bytes  count * 32 bytes: x, y, width, height of each rectangle, little-endian int64
Y_STATICS(YSampleInfoRects);

class YSampleInfoRects final
    : public YInheritsImplements1<YObject, MDataCoding, YSampleInfoRects_statics::typeNameVal> {
public:
    // The vector the rectangles live in: the framework's growable-vector policy.
    struct Vector {
        YIntRect* items = nullptr;  // yMalloc'd, owned by the object
        uint64_t capacity = 0;
        uint64_t count = 0;
        uint8_t flags = 0;

        void append(const YIntRect& rect);
        void resize(uint64_t count);
    };

    YSampleInfoRects() = default;
    ~YSampleInfoRects() override;

    YSampleInfoRects(const YSampleInfoRects&) = delete;
    YSampleInfoRects& operator=(const YSampleInfoRects&) = delete;

    static YSmartPtr<YSampleInfoRects> rects();

    Vector* dirtyRects() { return &m_rects; }

    YSmartPtr<YString> description() override;

    [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;
    // -1 and the vector unchanged for a negative count; -1 and an empty vector for a byte field that
    // is not exactly count * 32 bytes (checked before anything is sized, so an announced count
    // allocates nothing); -9 for a missing key.
    [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

private:
    Vector m_rects;
};
