/*
 * Forwards the packed-to-planar, NV12, RGB565 and scaling operations to libyuv, one library call
 * per method, and returns the library's result untouched. The methods keep no state, do not call
 * one another and look at none of their arguments first, so plane sizes and pitches must be right
 * on entry. What matters in each is that the chosen function matches the byte order. libyuv names
 * its 32-bit formats by the little-endian word, so the letters read backwards from the order in
 * memory.
 */
#include "media/YRawVideoConverterYUV.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

int32_t YRawVideoConverterYUV::convertBGRAToI420(const uint8_t* source, int32_t pitch, uint8_t* y,
                                                 int32_t yPitch, uint8_t* u, int32_t uPitch,
                                                 uint8_t* v, int32_t vPitch, int32_t width,
                                                 int32_t height) {
    // libyuv's own BGRAToI420 expects bytes A, R, G, B, so choosing the function by this method's
    // name would mix alpha into the colours. Luma comes out in BT.601 limited range: black becomes
    // 16 and white 235.
    return libyuv::ARGBToI420(source, pitch, y, yPitch, u, uPitch, v, vPitch, width, height);
}

int32_t YRawVideoConverterYUV::convertRGBAToI420(const uint8_t* source, int32_t pitch, uint8_t* y,
                                                 int32_t yPitch, uint8_t* u, int32_t uPitch,
                                                 uint8_t* v, int32_t vPitch, int32_t width,
                                                 int32_t height) {
    // With the ARGB function red and blue would trade places while greys still came out right,
    // which makes a mix-up easy to miss.
    return libyuv::ABGRToI420(source, pitch, y, yPitch, u, uPitch, v, vPitch, width, height);
}

int32_t YRawVideoConverterYUV::convertBGRAToNV12(const uint8_t* source, int32_t pitch, uint8_t* y,
                                                 int32_t yPitch, uint8_t* uv, int32_t uvPitch,
                                                 int32_t width, int32_t height) {
    // Chroma goes out as U, V byte pairs, one pair per 2 x 2 pixels, so 6 pixels fill 6 bytes of a
    // uv row.
    return libyuv::ARGBToNV12(source, pitch, y, yPitch, uv, uvPitch, width, height);
}

int32_t YRawVideoConverterYUV::convert_YV12_NV12(const uint8_t* y, int32_t yPitch,
                                                 const uint8_t* u, int32_t uPitch,
                                                 const uint8_t* v, int32_t vPitch,
                                                 uint8_t* destinationY, int32_t destinationYPitch,
                                                 uint8_t* destinationUV,
                                                 int32_t destinationUVPitch, int32_t width,
                                                 int32_t height) {
    // Interleaves chroma with U first. The planes arrive as separate pointers, so the order in
    // which YV12 stores them does not matter here, but exchanging u and v would produce NV21.
    return libyuv::I420ToNV12(y, yPitch, u, uPitch, v, vPitch, destinationY, destinationYPitch,
                              destinationUV, destinationUVPitch, width, height);
}

int32_t YRawVideoConverterYUV::convertRGB565ToI420(const uint8_t* source, int32_t pitch,
                                                   uint8_t* y, int32_t yPitch, uint8_t* u,
                                                   int32_t uPitch, uint8_t* v, int32_t vPitch,
                                                   int32_t width, int32_t height) {
    // The pitch counts bytes, not 16-bit pixels: a row of 100 pixels needs at least 200.
    return libyuv::RGB565ToI420(source, pitch, y, yPitch, u, uPitch, v, vPitch, width, height);
}

int32_t YRawVideoConverterYUV::convertRGB565ToBGRA(const uint8_t* source, int32_t pitch,
                                                   uint8_t* destination, int32_t destinationPitch,
                                                   int32_t width, int32_t height) {
    // Widening repeats a channel's top bits in its low ones, so full scale stays full: red 31
    // becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132. Alpha is set to 255.
    return libyuv::RGB565ToARGB(source, pitch, destination, destinationPitch, width, height);
}

int32_t YRawVideoConverterYUV::scaleI420(const uint8_t* sourceY, int32_t sourceYPitch,
                                         const uint8_t* sourceU, int32_t sourceUPitch,
                                         const uint8_t* sourceV, int32_t sourceVPitch,
                                         int32_t sourceWidth, int32_t sourceHeight,
                                         uint8_t* destinationY, int32_t destinationYPitch,
                                         uint8_t* destinationU, int32_t destinationUPitch,
                                         uint8_t* destinationV, int32_t destinationVPitch,
                                         int32_t destinationWidth, int32_t destinationHeight,
                                         int32_t filterMode) {
    // Chroma is scaled at half size rounded up: 641 x 481 luma goes with 321 x 241 chroma. Only
    // the source height may be negative; the destination height must be positive. The cast does no
    // range check, so filterMode has to be one of libyuv's values, 0 to 3.
    return libyuv::I420Scale(sourceY, sourceYPitch, sourceU, sourceUPitch, sourceV, sourceVPitch,
                             sourceWidth, sourceHeight, destinationY, destinationYPitch,
                             destinationU, destinationUPitch, destinationV, destinationVPitch,
                             destinationWidth, destinationHeight,
                             static_cast<libyuv::FilterMode>(filterMode));
}
