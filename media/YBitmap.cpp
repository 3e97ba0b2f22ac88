/*
 * Implements the pixel buffer in plain memory and the layout arithmetic behind it. Each size is
 * computed with overflow checks first and only then passed to reallocate, which swaps the old
 * pixels for a new block and stores the layout that goes with it. A failure on the resize path
 * ends in makeEmpty, so size, row length and pointer do not contradict each other. Ownership is
 * one flag: releaseBytes frees owned blocks and merely forgets borrowed ones.
 */
#include "media/YBitmap.h"

#include <cstring>

#include "foundation/YMemory.h"
#include "foundation/YString.h"

namespace {

// (n + 7) / 8 * 8 in truncating arithmetic; false when it overflows.
bool roundUpTo8(int64_t n, int64_t* out) {
    int64_t sum = 0;
    // Adding 7 before the truncating division rounds up: 13 gives 20 / 8 * 8 = 16, and 16 gives 23
    // / 8 * 8 = 16.
    if (__builtin_add_overflow(n, 7, &sum))
        return false;
    *out = sum / 8 * 8;
    return true;
}

// Row and allocation sizes of resize: rows of whole groups of 8 pixels, 8 spare rows.
bool paddedLayout(int64_t bytesPerPixel, int64_t width, int64_t height, int64_t* bytesPerRow, int64_t* byteCount) {
    int64_t w8 = 0;
    int64_t h8 = 0;
    // The terms run left to right, so h8 already includes the spare rows when it is multiplied.
    // For 10 x 10 pixels of 4 bytes, rows are 16 * 4 = 64 bytes and the block is 64 * (16 + 8) =
    // 1536.
    return width >= 0 && height >= 0 && roundUpTo8(width, &w8) && roundUpTo8(height, &h8) &&
           !__builtin_mul_overflow(w8, bytesPerPixel, bytesPerRow) && !__builtin_add_overflow(h8, 8, &h8) &&
           !__builtin_mul_overflow(*bytesPerRow, h8, byteCount);
}

}  // namespace

int64_t yBitmapBytesPerPixel(int32_t format) {
    // Clearing bit 1 maps both 1 and 3 to 1, which picks out the two 16-bit formats; 0, 2 and 5
    // give other results and count as 4 bytes.
    return (format & ~2) == 1 ? 2 : 4;
}

const char* yBitmapFormatName(int32_t format) {
    switch (format) {
        case YBitmapFormatRGBA32: return "RGBA32";
        case YBitmapFormatRGB555: return "RGB555";
        case YBitmapFormatBGRA32: return "BGRA32";
        case YBitmapFormatRGB565: return "RGB565";
        default: return nullptr;
    }
}

YSmartPtr<YString> YBitmap::description() {
    const YIntSize s = size();
    const char* name = yBitmapFormatName(format());
    return YString::stringWithUTF8Format("<YBitmap %s %lldx%lld %lld>", name ? name : "(null)",
                                         static_cast<long long>(s.width), static_cast<long long>(s.height),
                                         static_cast<long long>(bytesPerRow()));
}

YBitmapGeneric::~YBitmapGeneric() {
    releaseBytes();
}

YSmartPtr<YBitmapGeneric> YBitmapGeneric::bitmapWithFormat(int32_t format) {
    YSmartPtr<YBitmapGeneric> bitmap(new YBitmapGeneric());
    bitmap->m_format = format;
    return bitmap;
}

YSmartPtr<YBitmapGeneric> YBitmapGeneric::bitmapWithBytes(int32_t format,
                                                          int64_t width,
                                                          int64_t height,
                                                          int64_t bytesPerRow,
                                                          bool flipped,
                                                          const void* pixels,
                                                          bool copy) {
    int64_t used = 0;
    // Also yields the number of bytes the image itself occupies, without spare rows.
    if (width < 0 || height < 0 || bytesPerRow < 0 || __builtin_mul_overflow(bytesPerRow, height, &used))
        return nullptr;
    YSmartPtr<YBitmapGeneric> bitmap = bitmapWithFormat(format);
    bitmap->m_flipped = flipped;
    if (!copy) {
        bitmap->m_width = width;
        bitmap->m_height = height;
        bitmap->m_bytesPerRow = bytesPerRow;
        bitmap->m_byteCount = used;
        // The const is cast away because the member is writable: writes to the bitmap go into the
        // caller's buffer.
        bitmap->m_bytes = static_cast<uint8_t*>(const_cast<void*>(pixels));
        bitmap->m_ownsBytes = false;
        return bitmap;
    }
    int64_t h8 = 0;
    int64_t byteCount = 0;
    if (!roundUpTo8(height, &h8) || __builtin_add_overflow(h8, 8, &h8) ||
        __builtin_mul_overflow(bytesPerRow, h8, &byteCount))
        return nullptr;
    if (bitmap->reallocate(width, height, bytesPerRow, byteCount) < 0)
        return nullptr;
    // Only the image's own bytes are read from the source; the spare rows stay uninitialised.
    if (used > 0 && pixels)
        std::memcpy(bitmap->m_bytes, pixels, static_cast<size_t>(used));
    return bitmap;
}

YSmartPtr<YObject> YBitmapGeneric::copy() {
    // An empty bitmap copies to a 0 x 0 one with an allocation of its own and a byteCount of 0
    // rather than -1.
    return bitmapWithBytes(m_format, m_width, m_height, m_bytesPerRow, m_flipped, m_bytes, true);
}

YResult YBitmapGeneric::resize(int64_t width, int64_t height) {
    if (width == m_width && height == m_height)
        return kYResultOK;
    int64_t bytesPerRow = 0;
    int64_t byteCount = 0;
    if (!paddedLayout(bytesPerPixel(), width, height, &bytesPerRow, &byteCount)) {
        makeEmpty();
        return Y_FAIL(kYResultOverflow);
    }
    return reallocate(width, height, bytesPerRow, byteCount);
}

YResult YBitmapGeneric::resizeWithBytesPerRow(int64_t width, int64_t height, int64_t minimumBytesPerRow) {
    // The request is compared with the stored row length, so the pixels are kept only if the
    // minimum asked for is exactly the length in use.
    if (width == m_width && height == m_height && minimumBytesPerRow == m_bytesPerRow)
        return kYResultOK;
    int64_t rowBytes = 0;
    int64_t byteCount = 0;
    if (width < 0 || height < 0 || __builtin_mul_overflow(bytesPerPixel(), width, &rowBytes)) {
        makeEmpty();
        return Y_FAIL(kYResultOverflow);
    }
    if (minimumBytesPerRow > rowBytes)
        rowBytes = minimumBytesPerRow;
    // No rounding and no spare rows here: 10 x 10 pixels of 4 bytes with a minimum of 64 take 64 *
    // 10 = 640 bytes.
    if (__builtin_mul_overflow(rowBytes, height, &byteCount)) {
        makeEmpty();
        return Y_FAIL(kYResultOverflow);
    }
    return reallocate(width, height, rowBytes, byteCount);
}

YResult YBitmapGeneric::reallocate(int64_t width, int64_t height, int64_t bytesPerRow, int64_t byteCount) {
    // The old block goes before the new one is requested, so the two never coexist and the old
    // pixels are lost even if the allocation fails. A borrowed buffer is only let go, after which
    // the bitmap owns its pixels.
    releaseBytes();
    // yMalloc(0) may answer null; an empty image still gets a distinct allocation.
    void* block = static_cast<uint64_t>(byteCount) <= SIZE_MAX ? yMalloc(byteCount > 0 ? byteCount : 1) : nullptr;
    if (!block) {
        makeEmpty();
        return Y_FAIL(kYResultOverflow);
    }
    m_bytes = static_cast<uint8_t*>(block);
    m_ownsBytes = true;
    m_width = width;
    m_height = height;
    m_bytesPerRow = bytesPerRow;
    m_byteCount = byteCount;
    return kYResultOK;
}

void YBitmapGeneric::makeEmpty() {
    releaseBytes();
    m_width = 0;
    m_height = 0;
    m_bytesPerRow = 0;
    // Tells an empty bitmap from an allocated one whose image has no bytes, where the count is 0.
    m_byteCount = -1;
}

void YBitmapGeneric::releaseBytes() {
    if (m_ownsBytes && m_bytes)
        yFree(m_bytes);
    m_bytes = nullptr;
    // Back to the default, so that a wrapper's flag does not carry over to the next block.
    m_ownsBytes = true;
}
