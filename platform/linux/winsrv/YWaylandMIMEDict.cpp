/*
 * Translates between clipboard type indexes and MIME strings through one fixed table in which an
 * entry's position is its index, so both directions always agree.
 */
#include "platform/linux/winsrv/YWaylandMIMEDict.h"

#include <cstring>

#include "foundation/YNumber.h"

namespace {

// By type index.
constexpr const char* kMimeTypes[] = {
    "UTF8_STRING", "text/html", "image/png", "image/jpg", "image/bmp",
    "image/tiff",  "image/gif", "image/dib", "text/rtf",
};
constexpr int64_t kMimeCount = sizeof(kMimeTypes) / sizeof(kMimeTypes[0]);

}  // namespace

YSmartPtr<YWaylandMIMEDict> YWaylandMIMEDict::create() {
    return YSmartPtr<YWaylandMIMEDict>(new YWaylandMIMEDict());
}

const char* YWaylandMIMEDict::mimeForIndex(int64_t index) const {
    return index >= 0 && index < kMimeCount ? kMimeTypes[index] : nullptr;
}

const char* YWaylandMIMEDict::mimeForNumber(YNumber* number) const {
    return number ? mimeForIndex(number->int64Value()) : nullptr;
}

// A linear search with an exact, case-sensitive match: "image/png" gives 2, while "image/PNG" runs
// off the end and gives kNoType.
int32_t YWaylandMIMEDict::indexForMime(const char* mime) const {
    if (!mime)
        return kNoType;
    for (int32_t i = 0; i < kMimeCount; ++i)
        if (std::strcmp(mime, kMimeTypes[i]) == 0)
            return i;
    return kNoType;
}
