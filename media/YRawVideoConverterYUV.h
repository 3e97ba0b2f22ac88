/*
 * Declares the converter that replaces the base class's -7 answers with libyuv calls. A caller
 * holding a YRawVideoConverter reaches these overrides through virtual dispatch, while the 4:2:2,
 * UV-splitting and YV12-to-RGB operations, setInputType and convertSample are inherited unchanged.
 * The class adds no fields of its own.
 */
#pragma once

#include <cstdint>

#include "media/YRawVideoConverter.h"

// The registered converter: the packed-to-planar, NV12, RGB565 and scaling operations through
// libyuv, which picks its row functions by processor features.
Y_STATICS(YRawVideoConverterYUV);

// The signatures must match the base exactly. With override a drift between the two is a compile
// error; without it the method would become a separate overload and calls through the base would
// still get -7.
class YRawVideoConverterYUV final
    : public YInherits<YRawVideoConverter, YRawVideoConverterYUV_statics::typeNameVal> {
public:
    YRawVideoConverterYUV() = default;

    // Chroma sizes round up: a 5 x 3 image needs u and v planes of 3 bytes by 2 rows.
    int32_t convertBGRAToI420(const uint8_t* source, int32_t pitch, uint8_t* y, int32_t yPitch,
                              uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch,
                              int32_t width, int32_t height) override;
    int32_t convertRGBAToI420(const uint8_t* source, int32_t pitch, uint8_t* y, int32_t yPitch,
                              uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch,
                              int32_t width, int32_t height) override;
    // A uv row holds whole pairs, so width 5 needs a uvPitch of at least 6.
    int32_t convertBGRAToNV12(const uint8_t* source, int32_t pitch, uint8_t* y, int32_t yPitch,
                              uint8_t* uv, int32_t uvPitch, int32_t width,
                              int32_t height) override;
    int32_t convert_YV12_NV12(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
                              const uint8_t* v, int32_t vPitch, uint8_t* destinationY,
                              int32_t destinationYPitch, uint8_t* destinationUV,
                              int32_t destinationUVPitch, int32_t width, int32_t height) override;
    int32_t convertRGB565ToI420(const uint8_t* source, int32_t pitch, uint8_t* y, int32_t yPitch,
                                uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch,
                                int32_t width, int32_t height) override;
    // Pixels grow from two bytes to four, so destinationPitch must be at least width * 4.
    int32_t convertRGB565ToBGRA(const uint8_t* source, int32_t pitch, uint8_t* destination,
                                int32_t destinationPitch, int32_t width, int32_t height) override;
    int32_t scaleI420(const uint8_t* sourceY, int32_t sourceYPitch, const uint8_t* sourceU,
                      int32_t sourceUPitch, const uint8_t* sourceV, int32_t sourceVPitch,
                      int32_t sourceWidth, int32_t sourceHeight, uint8_t* destinationY,
                      int32_t destinationYPitch, uint8_t* destinationU, int32_t destinationUPitch,
                      uint8_t* destinationV, int32_t destinationVPitch, int32_t destinationWidth,
                      int32_t destinationHeight, int32_t filterMode) override;
};
