// Runs the canvas's pixel operations on arbitrary rectangles and points over exact-size bitmaps (no
// spare rows, so that AddressSanitizer sees any write or read outside them).
//
// Input: target format, width and height; source format, width and height; then operations of
// one opcode byte and four signed 16-bit values (x, y, width, height, little-endian), widened to
// 64 bits, with 0x7fff and -0x8000 standing for the extremes of 64 bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int64_t value() {
        const int16_t v = static_cast<int16_t>(byte() | byte() << 8);
        if (v == INT16_MAX)
            return INT64_MAX;
        if (v == INT16_MIN)
            return INT64_MIN;
        return v;
    }
};

struct Exact {
    std::vector<uint8_t> pixels;
    YSmartPtr<YBitmapGeneric> bitmap;
    Exact(int32_t format, int64_t w, int64_t h) : pixels(static_cast<size_t>(w * h * yBitmapBytesPerPixel(format)), 0x5a) {
        bitmap = YBitmapGeneric::bitmapWithBytes(format, w, h, w * yBitmapBytesPerPixel(format), false, pixels.data(), false);
    }
};

// Formats 0-3, and 5 (never set) now and then.
int32_t formatOf(uint8_t b) {
    return b % 5 == 4 ? YBitmapFormatNone : b % 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const int32_t targetFormat = formatOf(in.byte());
    Exact target(targetFormat, in.byte() % 40, in.byte() % 40);
    const int32_t sourceFormat = formatOf(in.byte());
    const int64_t sw = in.byte() % 40, sh = in.byte() % 40;
    Exact source(sourceFormat, sw, sh);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(target.bitmap.get());
    // Buffers the writers read and the readers fill: sw x sh pixels of up to 4 bytes, and the bit
    // masks of that area.
    std::vector<uint8_t> buffer(static_cast<size_t>(sw * sh * 4 + 1), 0xc3);
    std::vector<uint8_t> bits(static_cast<size_t>((sw * sh + 7) / 8 + sh + 1), 0x96);
    int64_t used = 0;
    for (int step = 0; step < 64 && in.at < in.size; ++step) {
        const uint8_t op = in.byte();
        const int64_t x = in.value(), y = in.value(), w = in.value(), h = in.value();
        const YIntRect rect{x, y, w, h};
        const YIntRect area{x, y, sw, sh};  // readers write inside sw x sh
        uint8_t* b = buffer.data();
        switch (op % 32) {
            case 0: canvas->drawBitmap(source.bitmap.get(), x, y); break;
            case 1: canvas->writeRGBA32(b, sw, sh, 4 * sw, x, y); break;
            case 2: canvas->writeBGRA32(b, sw, sh, 4 * sw, x, y); break;
            case 3: canvas->writeRGB555(b, sw, sh, 2 * sw, x, y); break;
            case 4: canvas->writeRGB565(b, sw, sh, 2 * sw, x, y); break;
            case 5: canvas->writePixels32(b, sw, sh, 4 * sw, x, y); break;
            case 6: canvas->writeRGB24(b, sw, sh, 3 * sw, x, y); break;
            case 7: canvas->writeRGB332(b, sw, sh, sw, x, y); break;
            case 8: canvas->writeGray4(b, sw, sh, (sw + 1) / 2, x, y); break;
            case 9: canvas->writeMono(bits.data(), sw, sh, (sw + 7) / 8, x, y, 0xffffffff, 0, op & 32); break;
            case 10: canvas->writeMaskedRGB332(bits.data(), b, sw, sh, sw, x, y, &used); break;
            case 11: canvas->writeMaskedPixels32(bits.data(), b, sw, sh, 4 * sw, x, y, &used); break;
            case 12: canvas->writeMonoLSB32(bits.data(), 1, 2, sw, sh, 0, x, y); break;
            case 13: canvas->writeMonoLSB16(bits.data(), 1, 2, sw, sh, 0, x, y); break;
            case 14: canvas->setAlphaFromMask(bits.data(), (sw + 7) / 8, sw, sh); break;
            case 15: canvas->readPixelsRGBA32(b, 4 * sw, area); break;
            case 16: canvas->readPixelsBGRA32(b, 4 * sw, area); break;
            case 17: canvas->readPixelsRGB565(b, 2 * sw, area); break;
            case 18: canvas->readPixelsRGB555(b, 2 * sw, area); break;
            case 19: canvas->copyOfRect(YIntRect{x, y, w & 63, h & 63}); break;
            case 20: canvas->copyRect(rect, in.value(), in.value()); break;
            case 21: canvas->copyTile(x, y, w, h); break;
            case 22: canvas->fillRect(0x80402010, rect); break;
            case 23: canvas->fillRectBGRA(0x80402010, rect); break;
            case 24: canvas->fillRectRaw(0x80402010, rect); break;
            case 25: canvas->fillRectRGB332(0xa5, rect); break;
            case 26: canvas->fillRectRGB565(0xf81f, rect); break;
            case 27: canvas->fillRectRGB555(0xfc1f, rect); break;
            case 28: canvas->drawBitmapInRect(source.bitmap.get(), rect, YIntRect{in.value(), in.value(), in.value() & 127, in.value() & 127}); break;
            case 29: canvas->compositeBitmap(source.bitmap.get(), x, y, op & 32); break;
            case 30: canvas->drawStretchable(source.bitmap.get(), (w & 255) / 255.0, (h & 255) / 255.0, (x & 255) / 255.0, (y & 255) / 255.0); break;
            default: canvas->setBitmap(op & 32 ? source.bitmap.get() : target.bitmap.get()); break;
        }
    }
    return 0;
}
