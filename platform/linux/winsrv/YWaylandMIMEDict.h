#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YNumber;

// The clipboard type indexes that have a MIME type on the Wayland side (0 to 8) and back. Types 9 to
// 16 have none; 18 stands for no type at all. Immutable after creation: any thread may ask.
Y_STATICS(YWaylandMIMEDict);

class YWaylandMIMEDict final : public YInherits<YObject, YWaylandMIMEDict_statics::typeNameVal> {
public:
    static constexpr int32_t kNoType = 18;

    static YSmartPtr<YWaylandMIMEDict> create();

    // The MIME type of index 0..8, or null.
    const char* mimeForIndex(int64_t index) const;
    // The same for a number's value; null for null.
    const char* mimeForNumber(YNumber* number) const;
    // The index of a MIME type, or kNoType for null and for a type not in the table.
    int32_t indexForMime(const char* mime) const;

private:
    YWaylandMIMEDict() = default;
};
