/*
 * Wraps one pixman region in an object. Rectangles come in as origin and size, pixman keeps them
 * as corner boxes, and the readers turn them back. The regionBy methods and copy compute into a
 * fresh local structure and pass it through adopt, so the receiver does not change, while addRect
 * and addRegion write into it in place. The destructor frees the region's storage, so each
 * structure must end up in exactly one object.
 */
#include "media/YRegion.h"

#include "foundation/YMutableString.h"
#include "foundation/YResult.h"
#include "foundation/YString.h"

namespace {

int32_t to32(int64_t value) {
    return static_cast<int32_t>(value);
}

// pixman takes origins signed but sizes unsigned, hence two helpers. The low 32 bits are kept:
// 2^32 + 5 arrives as 5.
uint32_t toU32(int64_t value) {
    return static_cast<uint32_t>(value);
}

}  // namespace

YRegion::YRegion() {
    pixman_region32_init(&m_region);
}

YRegion::YRegion(const YIntRect& rect) {
    pixman_region32_init_rect(&m_region, to32(rect.x), to32(rect.y), toU32(rect.width), toU32(rect.height));
}

// A shallow copy: the caller's structure and m_region now point at the same rectangle storage. The
// caller must not call fini on its own copy, or the storage would be freed twice.
YRegion::YRegion(const pixman_region32_t& region, AdoptTag) : m_region(region) {}

YRegion::~YRegion() {
    pixman_region32_fini(&m_region);
}

YSmartPtr<YRegion> YRegion::region() {
    return YSmartPtr<YRegion>(new YRegion());
}

YSmartPtr<YRegion> YRegion::regionWithRect(const YIntRect& rect) {
    return YSmartPtr<YRegion>(new YRegion(rect));
}

YSmartPtr<YRegion> YRegion::adopt(const pixman_region32_t& region) {
    return YSmartPtr<YRegion>(new YRegion(region, AdoptTag{}));
}

int32_t YRegion::rectCount() const {
    return pixman_region32_n_rects(&m_region);
}

YIntRect YRegion::rectAtIndex(int32_t index) const {
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&m_region, &count);
    Y_ASSERT(index >= 0 && index < count);
    const pixman_box32_t& b = boxes[index];
    // x2 and y2 lie one past the last pixel, so the difference is the size. Widening first matters
    // for far-apart edges: -2000000000 to 2000000000 is 4000000000 wide, too much for 32 bits.
    return YIntRect{b.x1, b.y1, static_cast<int64_t>(b.x2) - b.x1, static_cast<int64_t>(b.y2) - b.y1};
}

int64_t YRegion::area() const {
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&m_region, &count);
    int64_t sum = 0;
    // The boxes never overlap, so no pixel counts twice: a 10 x 10 and a 5 x 2 box give 110.
    for (int i = 0; i < count; ++i)
        sum += static_cast<int32_t>(static_cast<uint32_t>(boxes[i].x2 - boxes[i].x1) *
                                    static_cast<uint32_t>(boxes[i].y2 - boxes[i].y1));
    return sum;
}

YSmartPtr<YRegion> YRegion::regionByIntersecting(YRegion* other) const {
    pixman_region32_t result;
    // pixman looks at the destination's old storage before writing a result, so it has to be
    // initialised first.
    pixman_region32_init(&result);
    // A null region counts as the empty set: the intersection stays empty here, and
    // regionByUniting returns a plain copy.
    if (other)
        pixman_region32_intersect(&result, &m_region, &other->m_region);
    return adopt(result);
}

YSmartPtr<YRegion> YRegion::regionByIntersectingRect(const YIntRect& rect) const {
    pixman_region32_t result;
    pixman_region32_init(&result);
    pixman_region32_intersect_rect(&result, &m_region, to32(rect.x), to32(rect.y), toU32(rect.width),
                                   toU32(rect.height));
    return adopt(result);
}

YSmartPtr<YRegion> YRegion::regionByUniting(YRegion* other) const {
    pixman_region32_t result;
    pixman_region32_init(&result);
    if (other)
        pixman_region32_union(&result, &m_region, &other->m_region);
    else
        pixman_region32_copy(&result, &m_region);
    return adopt(result);
}

YSmartPtr<YRegion> YRegion::regionByUnitingRect(const YIntRect& rect) const {
    pixman_region32_t result;
    pixman_region32_init(&result);
    pixman_region32_union_rect(&result, &m_region, to32(rect.x), to32(rect.y), toU32(rect.width),
                               toU32(rect.height));
    return adopt(result);
}

void YRegion::addRect(const YIntRect& rect) {
    pixman_region32_union_rect(&m_region, &m_region, to32(rect.x), to32(rect.y), toU32(rect.width),
                               toU32(rect.height));
}

void YRegion::addRegion(YRegion* other) {
    if (other)
        pixman_region32_union(&m_region, &m_region, &other->m_region);
}

bool YRegion::isEqual(YObject* other) {
    YRegion* region = yQuery<YRegion>(other);
    // pixman's banded form is unique for a set of pixels, so regions built in a different order
    // still compare equal.
    return region && pixman_region32_equal(&m_region, &region->m_region);
}

YSmartPtr<YString> YRegion::description() {
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&m_region, &count);
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("<YRegion: %d\n", count);
    for (int i = 0; i < count; ++i)
        text->appendUTF8Format("%d:%d %d:%d\n", boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1,
                               boxes[i].y2 - boxes[i].y1);
    text->appendUTF8(">");
    return text;
}

YSmartPtr<YObject> YRegion::copy() {
    pixman_region32_t result;
    pixman_region32_init(&result);
    pixman_region32_copy(&result, &m_region);
    return adopt(result);
}
